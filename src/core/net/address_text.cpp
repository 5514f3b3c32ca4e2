// Kept apart from the guard's rules: the HTTP module, which is loaded on its own, needs only this.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/net/address_guard.h"

namespace quorvel::net {

std::string address_text(const sockaddr& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
    else if (address.sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  sizeof text);
    return text;
}

}  // namespace quorvel::net
