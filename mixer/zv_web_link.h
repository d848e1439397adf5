#pragma once
// Opening a web address from a link (a button's "url=", a help page, the
// export screens): the user is asked first, then the desktop's opener gets
// the address.

#include "foundation/zv_base.h"

// Whatever shows the question: the screens' message box.
class ZvLinkParent {
 public:
  // Shows a yes/no question with the title and text; true for yes.
  virtual bool AskYesNo(const char* title, const char* text) = 0;

 protected:
  ~ZvLinkParent() = default;
};

// The question asked before a link opens.
constexpr const char* ZV_WEB_LINK_QUESTION = "Access this web page?";

// Asks "Access this web page?" under the address; yes hands the address to
// the shell (ZvShellOpen) and returns its result; no, no parent, or an
// address that is not a web or mail address ("http://", "https://",
// "mailto:"), gives ZV_ERR_ARG and opens nothing: a link from a skin or a
// pack must never start a program or open a local file.
ZvResult ZvOpenWebLink(ZvLinkParent* parent, const char* url);
