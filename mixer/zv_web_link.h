#pragma once
// Opening a web address from a link (a button's "url=", a help page, the
// export screens): the user is asked first, then the desktop's opener gets
// the address.

#include <string>

#include "foundation/zv_base.h"

// Whatever shows the question: the screens' message box.
class ZvLinkParent {
 public:
  // Shows a yes/no question with the title and text; true for yes.
  virtual bool AskYesNo(const char* title, const char* text) = 0;
  // Tells the user something (a link no program could open).
  virtual void Tell(const char* title, const char* text) { (void)title, (void)text; }

 protected:
  ~ZvLinkParent() = default;
};

// The question asked before a link opens.
constexpr const char* ZV_WEB_LINK_QUESTION = "Access this web page?";

// What is said when no program could take the link.
constexpr const char* ZV_WEB_LINK_NO_OPENER_TITLE = "The link cannot be opened";
constexpr const char* ZV_WEB_LINK_NO_OPENER_TEXT =
    "No program on this computer opens web and mail links (xdg-open from xdg-utils is "
    "missing). The address is: ";

// Asks "Access this web page?" under the address; yes hands the address to
// the shell (ZvShellOpen) and returns its result, telling the parent when
// no program could take it; no, no parent, or an address that is not a web
// or mail address ("http://", "https://", "mailto:"), gives ZV_ERR_ARG and
// opens nothing: a link from a skin or a pack must never start a program or
// open a local file. A mail address goes without the fields that would
// attach a file (ZvWebLink_SafeMailto).
ZvResult ZvOpenWebLink(ZvLinkParent* parent, const char* url);

// A "mailto:" address without the query fields that name a local file to
// send along ("attach", "attachment", "attachments", "file", in any case and
// percent-encoding); other addresses come back unchanged.
std::string ZvWebLink_SafeMailto(const std::string& url);
