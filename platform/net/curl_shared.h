// What the net facility's two clients over libcurl (the XML request object and the WinINet
// reader) share: time-outs read from the environment, curl's one start, and the loopback guard.
#pragma once

#include <win/base.h>

#include <curl/curl.h>

namespace lumetra::net {

// A positive millisecond count from the environment variable; 0 when unset or not a number.
DWORD EnvMs(const char* name);

// LUMETRA_NET_LOOPBACK_ONLY=1: no connection leaves 127.0.0.0/8 and ::1.
bool LoopbackOnly();

// Whether a socket address curl is about to connect to is a loopback one.
bool IsLoopbackAddress(const curl_sockaddr& address);

// curl_global_init, once per process.
void InitCurl();

// Whether libcurl, opened at first use, is there (the debug output says once when it is not).
bool CurlAvailable();

}  // namespace lumetra::net
