// Inside the net facility: how its COM objects are made. The two classes go to the COM facility
// through the net facility's class table (classes.cpp); the request object also makes the DOM
// document of a reply.
#pragma once

#include <win/msxml.h>

#include <string>

namespace lumetra::net {

// The class-table entries: a new object, the asked-for interface with one reference.
HRESULT CreateXmlHttpRequest(REFIID riid, void** object);
HRESULT CreateDomDocument(REFIID riid, void** object);
HRESULT CreateSharingManager(REFIID riid, void** object);
HRESULT CreateWbemLocator(REFIID riid, void** object);

// A new document; when parse is true it holds the bytes parsed as XML (encoding detected from
// the bytes), with parseError telling why when they did not parse.
HRESULT CreateDomDocumentFromBytes(const std::string& bytes, bool parse, IXMLDOMDocument** document);

}  // namespace lumetra::net
