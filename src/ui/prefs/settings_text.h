// The settings as the Preferences fields show them, and the rules that read typed text back.
// Numbers are read and written without the locale: Qt sets the C library's locale at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::ui {

/// The temperature used when the typed text does not read as a finite number.
inline constexpr float FALLBACK_TEMPERATURE = 0.7f;

/// The shortest decimal text that reads back as the same value, never in exponent form:
/// 0.7f gives "0.7", 1 gives "1".
std::string formatTemperature(float value);

/// Reads trimmed text as a 32-bit float: optional sign, digits with an optional point and
/// fraction, optional exponent. Anything else, and nan, inf or values beyond the float range
/// (which the settings file could not hold), gives FALLBACK_TEMPERATURE.
float readTemperature(std::string_view text);

/// The decimal digits of the limit, or the empty text when there is none.
std::string formatMaxTokens(std::optional<uint32_t> value);

/// Reads trimmed text as an unsigned 32-bit limit: an optional "+", then decimal digits only.
/// Empty or unreadable text gives no limit.
std::optional<uint32_t> readMaxTokens(std::string_view text);

/// Reads the trimmed endpoint text: empty means the default service (nullopt); an http or
/// https URL is kept in its serialized form without trailing slashes and without a final
/// "/chat/completions", which the client adds itself ("HTTP://Host:8080/v1/" and
/// "http://host:8080/v1/chat/completions/" give "http://host:8080/v1"); anything else is
/// refused with the reason for the user.
Result<std::optional<std::string>> readEndpoint(std::string_view text);

}  // namespace quorvel::ui
