// The test programs serve no class of their own: the base classes' server plumbing they link
// for the capturing renderer finds an empty list.
#include <win/streams.h>

CFactoryTemplate g_Templates[1] = {{L"", &GUID_NULL, nullptr, nullptr, nullptr}};
int g_cTemplates = 0;
