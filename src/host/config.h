// The configuration file, norvane.ini, read once at start-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace norvane {

struct Router;

struct Configuration {
    std::string fileName = "norvane.ini";  // opened relative to the working directory
    int level = 2;
    int area = 0;
    int node = 0;
    uint8_t priority = 64;
    std::string dnsServer;
    int dnsPoll = 0;
    bool DnsConfigured = false;
    bool BridgeConfigured = false;
    // [status]: the status page's listening address and TCP port.
    bool StatusConfigured = false;
    std::string statusAddress = "127.0.0.1";
    uint16_t statusPort = 0;
    std::string statusNames;  // a file of "area.node NAME" lines; empty for none
};

// 1 when the file was read without error, had a [node] section and created a circuit.
int LoadConfiguration(Router& r);
// The same reading of a file's contents held in memory (for the fuzz target).
int LoadConfigurationText(Router& r, const char* text, size_t size);

}  // namespace norvane
