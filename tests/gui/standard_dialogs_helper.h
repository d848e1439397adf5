#pragma once
// Fixtures of the standard dialogs' tests: the shipped descriptions and
// their catalogue copied into a rig's storage root, dialogs placed in the
// rig's tree, pen taps, and zips written with minizip.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/test_zip.h"
#include "tests/gui/dialog_rig_helper.h"

// Copies content/corvastrelle/gadgets (descriptions and catalogue) below
// root.
void CopyGadgetContent(const std::string& root);

// Puts a built dialog into the rig's tree (the tree takes its own
// reference), so keys and taps reach it.
void Place(DialogRig& rig, ZvDialog* dialog);
// Takes it out again and drops the caller's reference.
void Drop(DialogRig& rig, ZvDialog* dialog);

// A pen press and release at (x, y), delivered at once.
void Tap(DialogRig& rig, int32_t x, int32_t y);
// The same queued, for a modal loop to deliver.
void QueueTap(DialogRig& rig, int32_t x, int32_t y);
// A key queued for a modal loop to deliver, after delayMs when not 0 (the
// loop delivers all immediate events of one pass together).
void QueueKey(DialogRig& rig, int32_t code, uint32_t delayMs = 0);

// The centre of a gadget in host coordinates.
std::pair<int32_t, int32_t> Centre(ZvWidget* w);
// The texts of a list's rows.
std::vector<std::string> Rows(ZvGadget_List* list);

