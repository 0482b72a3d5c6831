// The request: the caller uploads a file of names, the door keeps the acceptable lines in the
// node's request list.
#pragma once

// Key U: has the host receive the caller's request and filters it.
void UploadRequest();
// Copies the acceptable lines of the received request at `path` into the node's request list.
void FilterRequestFile(const char* path);
