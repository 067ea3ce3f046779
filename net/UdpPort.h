#pragma once
// UDP port numbers as the transport checks them.

/// The highest UDP port number; a larger one would wrap silently in 16 bits.
constexpr int kHighestUdpPort = 65535;
