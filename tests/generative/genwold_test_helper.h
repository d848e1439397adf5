#pragma once
// Shared pieces of the generative tests: the text fixtures and documents
// read from texts and written back.

#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "generative/genwold_file.h"

// The folder of the text fixtures, and one fixture's bytes.
std::string GenwoldFixturePath(const std::string& name);
std::string GenwoldFixture(const std::string& name);
// Every fixture file name.
std::vector<std::string> GenwoldFixtureNames();

// A document read from exactly the bytes of text (copied into a block of
// that size, so a read past the end is caught).
ZvRef<genwold_File> GenwoldRead(const std::string& text);
// The document's XML form.
std::string GenwoldWrite(genwold_File* file);
// Read then written.
std::string GenwoldRewrite(const std::string& text);

// The first instance of a type and a parameter's first value text there.
genwold_File_ObjectInstance* GenwoldInstance(genwold_File* file, int32_t type, int32_t n = 0);
std::string GenwoldValue(genwold_File* file, int32_t type, int32_t paramId, int32_t n = 0);
