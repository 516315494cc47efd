// The DOM document of the net facility, as the request object hands it out: a document made
// from the bytes of a reply (parsed or left empty).
#pragma once

#include "win/msxml.h"

#include <string>

namespace lumetra::net {

// A new document; when parse is true it holds the bytes parsed as XML (encoding detected from
// the bytes), with parseError telling why when they did not parse.
HRESULT CreateDomDocumentFromBytes(const std::string& bytes, bool parse, IXMLDOMDocument** document);

}  // namespace lumetra::net
