#pragma once
// Opens a document or web address with the desktop's opener.

#include "foundation/zv_base.h"

// Opens target (a path or an address, UTF-8; at most 1000 UTF-16 characters
// of it are used). ZV_OK once the opener has started; ZV_ERR_ARG for a null
// or empty target or when the opener could not be started. What the opener
// makes of the target is not waited for.
ZvResult ZvShellOpen(const char* target);
