// The few calls of the capture library (wpcap.dll of Npcap or WinPcap) that
// the Ethernet port makes, with the records they pass, written from what the
// port needs. Nothing links against the library: the functions are looked up
// by name when the first Ethernet circuit opens.
#pragma once
#include <cstdint>

namespace norvane::wpcap {

inline constexpr int kErrorBufferSize = 256;
inline constexpr uint32_t kInterfaceLoopback = 0x00000001;

// One entry of the device list.
struct Interface {
    Interface* next;
    char* name;
    char* description;  // may be null
    void* addresses;    // not used by the router
    uint32_t flags;
};

struct Instruction {
    uint16_t code;
    uint8_t jt;
    uint8_t jf;
    uint32_t k;
};

struct Program {
    unsigned int length;
    Instruction* instructions;
};

// The time stamp uses Windows' 32-bit long for both fields.
struct Timestamp {
    int32_t seconds;
    int32_t microseconds;
};

struct PacketHeader {
    Timestamp timestamp;
    uint32_t capturedLength;
    uint32_t length;
};

// pcap_stats's record: frames received, dropped for want of buffer room, and
// dropped by the interface.
struct Stats {
    unsigned int received;
    unsigned int dropped;
    unsigned int interfaceDropped;
};

struct Handle;  // opaque to the caller

using FindAllDevsFn = int (*)(Interface** list, char* errorBuffer);
using FreeAllDevsFn = void (*)(Interface* list);
using OpenLiveFn = Handle* (*)(const char* device, int snapshot, int promiscuous, int timeoutMs,
                               char* errorBuffer);
using GetEventFn = void* (*)(Handle* handle);  // a Win32 event handle
using SetMinToCopyFn = int (*)(Handle* handle, int size);
using SetDirectionFn = int (*)(Handle* handle, int direction);  // 1: received frames only
using SetNonBlockFn = int (*)(Handle* handle, int nonBlock, char* errorBuffer);
using SetFilterFn = int (*)(Handle* handle, Program* program);
using NextExFn = int (*)(Handle* handle, PacketHeader** header, const unsigned char** data);
using GetErrFn = char* (*)(Handle* handle);
using StatsFn = int (*)(Handle* handle, Stats* stats);
using SendPacketFn = int (*)(Handle* handle, const unsigned char* data, int length);
using CloseFn = void (*)(Handle* handle);
using DataLinkFn = int (*)(Handle* handle);
using DataLinkNameFn = const char* (*)(int type);

}  // namespace norvane::wpcap
