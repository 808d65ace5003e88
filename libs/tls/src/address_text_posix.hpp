#pragma once
// The system's conversions between IP addresses and their text (inet_pton, inet_ntop): POSIX.
#include <arpa/inet.h>
