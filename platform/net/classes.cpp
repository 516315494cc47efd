// The net facility's COM classes, handed to the COM facility: the MSXML request object and the
// DOM document.
#include <win/msxml.h>

#include "platform/core/com_object.h"
#include "platform/net/objects.h"

namespace {

using lumetra::com::ComClass;
using lumetra::com::ComClassTable;

const ComClass kNetClasses[] = {
    {__uuidof(MSXML2::XMLHTTP), lumetra::net::CreateXmlHttpRequest},
    {__uuidof(MSXML2::DOMDocument), lumetra::net::CreateDomDocument},
};
const ComClassTable kNetClassTable(kNetClasses);

}  // namespace
