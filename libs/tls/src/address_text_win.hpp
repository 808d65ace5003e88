#pragma once
// The system's conversions between IP addresses and their text (inet_pton, inet_ntop): Winsock, whose
// conversions need no WSAStartup.
#include <winsock2.h>
#include <ws2tcpip.h>
