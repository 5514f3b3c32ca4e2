#include "platform/linux/source_highlighter.h"

#include <srchilite/formatter.h>
#include <srchilite/formatterfactory.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/sourcehighlighter.h>
#include <srchilite/stylefileparser.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace quorvel {

namespace {

constexpr char LIGHT_STYLE[] = "sh_ide-eclipse.css";
constexpr char DARK_STYLE[] = "sh_darkness.css";

// Names people put after a fence that lang.map does not know.
const std::map<std::string, std::string, std::less<>> ALIASES = {
    {"c++", "cpp"},        {"cxx", "cpp"},
    {"rust", "rs"},        {"ts", "js"},
    {"typescript", "js"},  {"tsx", "js"},
    {"jsx", "js"},         {"node", "js"},
    {"console", "sh"},     {"shell-session", "sh"},
    {"shellscript", "sh"}, {"golang", "go"},
    {"csharp", "cs"},      {"c#", "cs"},
    {"make", "makefile"},  {"patch", "diff"},
    {"python3", "python"}, {"py3", "python"},
    {"objc", "c"},         {"postgresql", "sql"},
};

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The colours a style file gives each kind of text; black and white count as none (the text's
// own colour reads on both themes).
class ColourTable final : public srchilite::FormatterFactory {
  public:
    bool createFormatter(const std::string& key, const std::string& color, const std::string&,
                         srchilite::StyleConstantsPtr) override {
        // The parser keeps the quotes of "#rrggbb".
        std::string c = lowered(color);
        std::erase(c, '"');
        if (c == "#000000" || c == "#ffffff" || c == "black" || c == "white") c.clear();
        // Plain text keeps the text's own colour.
        if (key == "normal") return true;
        return colours.emplace(key, c).second;
    }
    std::map<std::string, std::string> colours;
};

// Collects the stretches of one line that are not "normal" text.
class Collector final : public srchilite::Formatter {
  public:
    Collector(std::string element, std::vector<std::pair<std::string, CodeSpan>>* out)
        : element_(std::move(element)), out_(out) {}
    void format(const std::string& s, const srchilite::FormatterParams* params) override {
        if (out_ == nullptr || params == nullptr || params->start < 0 || s.empty()) return;
        CodeSpan span;
        span.start = static_cast<std::uint32_t>(params->start);
        span.length = static_cast<std::uint32_t>(s.size());
        out_->emplace_back(element_, span);
    }

  private:
    std::string element_;
    std::vector<std::pair<std::string, CodeSpan>>* out_;
};

}  // namespace

struct SourceHighlighter::Library {
    std::string folder;
    srchilite::RegexRuleFactory rules;
    srchilite::LangDefManager languages{&rules};
    std::unique_ptr<srchilite::LangMap> map;
    std::map<std::string, std::string> light, dark;
    std::vector<CodeStyle> styles;
    std::map<std::string, std::uint16_t> styleOf;
    std::once_flag read;
    bool ok = false;

    void readOnce() {
        std::call_once(read, [this] {
            try {
                map = std::make_unique<srchilite::LangMap>(folder, "lang.map");
                map->open();
                std::string background;
                ColourTable lightTable, darkTable;
                srchilite::StyleFileParser::parseCssStyleFile(folder, LIGHT_STYLE, &lightTable,
                                                              background);
                srchilite::StyleFileParser::parseCssStyleFile(folder, DARK_STYLE, &darkTable,
                                                              background);
                light = std::move(lightTable.colours);
                dark = std::move(darkTable.colours);
                ok = true;
            } catch (...) {
                ok = false;
            }
        });
    }

    std::uint16_t style(const std::string& element) {
        const auto found = styleOf.find(element);
        if (found != styleOf.end()) return found->second;
        const auto colour = [&](const std::map<std::string, std::string>& table) {
            const auto c = table.find(element);
            return c == table.end() ? std::string() : c->second;
        };
        styles.push_back({element, colour(light), colour(dark)});
        return styleOf[element] = static_cast<std::uint16_t>(styles.size() - 1);
    }

    std::string languageFile(std::string_view language) {
        std::string name = lowered(language);
        if (const auto alias = ALIASES.find(name); alias != ALIASES.end()) name = alias->second;
        if (name.empty()) return {};
        return map->getMappedFileName(name);
    }
};

SourceHighlighter::SourceHighlighter(std::string data_folder)
    : library_(std::make_unique<Library>()) {
    library_->folder = std::move(data_folder);
}

SourceHighlighter::~SourceHighlighter() = default;

std::vector<CodeStyle> SourceHighlighter::styles() {
    return library_->styles;
}

std::vector<CodeSpan> SourceHighlighter::highlight(std::string_view language, std::string_view code,
                                                   const std::atomic<bool>& stop) {
    Library& lib = *library_;
    lib.readOnce();
    std::vector<CodeSpan> out;
    if (!lib.ok) return out;
    try {
        const std::string file = lib.languageFile(language);
        if (file.empty() || file == "nohilite.lang") return out;
        srchilite::HighlightStatePtr state = lib.languages.getHighlightState(lib.folder, file);
        std::vector<std::pair<std::string, CodeSpan>> found;
        srchilite::FormatterManager formatters(srchilite::FormatterPtr(new Collector("", nullptr)));
        for (const auto& [element, colour] : lib.light)
            formatters.addFormatter(element,
                                    srchilite::FormatterPtr(new Collector(element, &found)));
        for (const auto& [element, colour] : lib.dark)
            if (!formatters.hasFormatter(element))
                formatters.addFormatter(element,
                                        srchilite::FormatterPtr(new Collector(element, &found)));
        srchilite::SourceHighlighter highlighter(state);
        highlighter.setFormatterManager(&formatters);
        highlighter.setOptimize(false);
        srchilite::FormatterParams params;
        highlighter.setFormatterParams(&params);
        std::uint32_t line = 0;
        for (std::size_t start = 0; start <= code.size() && !stop.load(); ++line) {
            std::size_t end = code.find('\n', start);
            if (end == std::string_view::npos) end = code.size();
            const std::string_view text = code.substr(start, end - start);
            // A line too long keeps its text's colour; the lines after it go on in the state
            // it began in.
            if (text.size() <= MAX_LINE) {
                found.clear();
                highlighter.highlightParagraph(std::string(text));
                for (auto& [element, span] : found) {
                    span.line = line;
                    span.style = lib.style(element);
                    out.push_back(span);
                }
            }
            start = end + 1;
        }
    } catch (...) {
        // A language definition the library cannot read: no colours.
    }
    return out;
}

}  // namespace quorvel
