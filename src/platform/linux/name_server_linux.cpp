/*
 * Takes the system's name server from the text of the resolver configuration file.
 */
#include <fstream>
#include <sstream>

#include "platform/name_server.h"

namespace norvane {

bool PlatformSystemNameServer(std::string& address, std::string& source) {
    source = "/etc/resolv.conf";
    std::ifstream file(source);
    std::ostringstream text;
    // A file that did not open adds nothing, so the parser gets empty text.
    text << file.rdbuf();
    address = FirstResolvConfNameServer(text.str());
    return !address.empty();
}

}  // namespace norvane
