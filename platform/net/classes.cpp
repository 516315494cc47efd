// The net facility's COM classes, handed to the COM facility: the MSXML request object and the
// DOM document, and the simulated connection-sharing manager and WMI locator.
#include <win/msxml.h>
#include <win/netcon.h>
#include <win/wbemcli.h>

#include "platform/core/com_object.h"
#include "platform/net/objects.h"

namespace {

using lumetra::com::ComClass;
using lumetra::com::ComClassTable;

const ComClass kNetClasses[] = {
    {__uuidof(MSXML2::XMLHTTP), lumetra::net::CreateXmlHttpRequest},
    {__uuidof(MSXML2::DOMDocument), lumetra::net::CreateDomDocument},
    {__uuidof(NetSharingManager), lumetra::net::CreateSharingManager},
    {__uuidof(WbemLocator), lumetra::net::CreateWbemLocator},
};
const ComClassTable kNetClassTable(kNetClasses);

}  // namespace
