#include "module/app/request.h"

#include "module/runtime/host_services.h"

// The upload arrives with the request filter; until then U tells the caller so.
void UploadRequest() { HostPrintf("\n   Uploading a request is not available yet.\n"); }

void FilterRequestFile(const char*) {}
