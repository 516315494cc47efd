// Private to the net facility: dotted IPv4 texts and the installed network facts.
#pragma once

#include <win/base.h>
#include <win/lumetra_test_hooks.h>

#include <string>

namespace lumetra::platform {

bool ParseIpv4(const std::string& text, DWORD& out);  // network byte order
std::string Dotted(DWORD networkOrder);
LumetraNetFacts& NetFacts();

}  // namespace lumetra::platform
