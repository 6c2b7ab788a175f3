// "side.html": the navigation outline, built from the registry's table of
// contents. Headings open and close in the browser; which ones are open is
// kept in the "outline" cookie.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame_pages.h"
#include "pagekit/module_globals.h"
#include "pagekit/page_helpers.h"

namespace {

using zlk::ScriptEscape;

struct OutlineItem {
    int depth;
    std::string text;  // translated, not yet escaped
    std::string href;  // escaped for a URL
    std::string target;
};

// Reads the little-endian description of one TOC entry.
class Reader {
  public:
    Reader(const uint8_t *data, uint32_t size) : p_(data), end_(data + size) {}
    bool Word(uint32_t &value) {
        if (end_ - p_ < 4) return false;
        value = p_[0] | p_[1] << 8 | p_[2] << 16 | static_cast<uint32_t>(p_[3]) << 24;
        p_ += 4;
        return true;
    }
    bool Byte(uint8_t &value) {
        if (p_ >= end_) return false;
        value = *p_++;
        return true;
    }
    bool Text(std::string &value) {
        const void *nul = std::memchr(p_, 0, static_cast<size_t>(end_ - p_));
        if (!nul) return false;
        value.assign(reinterpret_cast<const char *>(p_));
        p_ = static_cast<const uint8_t *>(nul) + 1;
        return true;
    }

  private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// Items of one TOC entry; false when the description cannot be read.
bool ReadEntry(const uint8_t *data, uint32_t size, int headingIndex,
               std::vector<OutlineItem> &out) {
    Reader in(data, size);
    uint32_t count, ownerFlags;
    uint8_t attached, hasOwner;
    std::string heading;
    if (!in.Word(count) || !in.Byte(attached) || !in.Byte(hasOwner) || !in.Text(heading) ||
        !in.Word(ownerFlags))
        return false;
    if (hasOwner) {
        std::string keyword;
        if (!in.Text(keyword)) return false;
        out.push_back({1, lnxMSG(heading.c_str()), "/" + zlk::UrlPath(keyword), "MAINFRAME"});
        return true;
    }
    bool headed = false;
    for (int i = 0; i < attached; ++i) {
        std::string title, keyword;
        uint32_t reserved, flags;
        if (!in.Text(title) || !in.Text(keyword) || !in.Word(reserved) || !in.Word(flags))
            return false;
        if (keyword.empty()) continue;  // the caller may not use it
        if (!headed) {
            out.push_back({0, lnxMSG(heading.c_str()),
                           "javascript:toggle(" + std::to_string(headingIndex) + ")", ""});
            headed = true;
        }
        out.push_back({1, lnxMSG(title.c_str()), "/" + zlk::UrlPath(keyword),
                       (flags & 0x10000) ? "_top" : "MAINFRAME"});
    }
    return true;
}

std::vector<OutlineItem> AdminOutline(uint32_t rights) {
    std::vector<OutlineItem> items;
    uint8_t countWord[4] = {};
    uint32_t needed = 0;
    if (HttpServiceMethodTOC(rights, 0xFFFFFFFFu, sizeof countWord, countWord, &needed) != 0)
        return items;
    const uint32_t entries = (countWord[0] | countWord[1] << 8 | countWord[2] << 16 |
                              static_cast<uint32_t>(countWord[3]) << 24) -
                             1;
    auto buffer = std::make_unique<uint8_t[]>(4096);
    for (uint32_t entry = 1; entry <= entries; ++entry) {
        needed = 0;
        if (HttpServiceMethodTOC(rights | LANTERN_TOC_INCLUDE_FLAGS, entry, 4096, buffer.get(),
                                 &needed) != 0)
            continue;  // one unreadable entry does not cost the others
        int headingIndex = 0;
        for (const auto &item : items) headingIndex += item.depth == 0;
        std::vector<OutlineItem> entryItems;
        if (ReadEntry(buffer.get(), needed, headingIndex, entryItems))
            items.insert(items.end(), entryItems.begin(), entryItems.end());
    }
    return items;
}

std::string Database(const std::vector<OutlineItem> &items) {
    std::string s = "function makeDatabase() {\n  outline = new makeArray(" +
                    std::to_string(items.size() > 100 ? items.size() : 100) + ");\n";
    for (size_t i = 0; i < items.size(); ++i) {
        const auto &item = items[i];
        s += "  outline[" + std::to_string(i) + "] = new item('" + ScriptEscape(item.href) +
             "', '" + ScriptEscape(item.target) + "', '" + ScriptEscape(item.text) + "', " +
             std::to_string(item.depth) + ");\n";
    }
    s += "  totalCount = " + std::to_string(items.size()) + ";\n}\n";
    return s;
}

constexpr char kOutlineScript[] = R"JS(
var outline, totalCount = 0;
function fixDate(date) {
  var skew = new Date(0).getTime();
  if (skew > 0) date.setTime(date.getTime() - skew);
}
function setCookie(name, value, expires, path, domain, secure) {
  document.cookie = name + '=' + escape(value) +
    '; expires=' + (expires ? expires.toGMTString() : 'Thu, 01-Jan-2032 00:00:01 GMT') +
    '; path=' + (path || '/') + (domain ? '; domain=' + domain : '') +
    (secure ? '; secure' : '') + '; SameSite=Strict';
}
function getCookie(name) {
  var parts = document.cookie.split('; ');
  for (var i = 0; i < parts.length; i++) {
    var eq = parts[i].indexOf('=');
    if (parts[i].substring(0, eq) == name) return unescape(parts[i].substring(eq + 1));
  }
  return null;
}
function deleteCookie(name, path, domain) {
  if (getCookie(name))
    document.cookie = name + '=; path=' + (path || '/') + (domain ? '; domain=' + domain : '') +
      '; expires=Thu, 01-Jan-70 00:00:01 GMT';
}
function item(parent, target, text, depth) {
  this.parent = parent;  // the link
  this.target = target;
  this.text = text;
  this.depth = depth;
  this.state = depth == 0 ? false : true;
  this.visible = depth == 0;
}
function makeArray(length) {
  this.length = length;
  for (var i = 0; i < length; i++) this[i] = null;
}
function headings() {
  var list = [];
  for (var i = 0; i < totalCount; i++) if (outline[i].depth == 0) list.push(i);
  return list;
}
function setStates() {
  var stored = getCookie('outline');
  var heads = headings();
  for (var h = 0; h < heads.length; h++) {
    var open = stored != null && stored.charAt(h) == '1';
    outline[heads[h]].state = open;
    for (var i = heads[h] + 1; i < totalCount && outline[i].depth > 0; i++)
      outline[i].visible = open;
  }
  for (var i = 0; i < totalCount; i++) {
    if (outline[i].depth == 0) outline[i].visible = true;
    if (alwaysOpen) outline[i].visible = outline[i].state = true;
  }
}
function setImages() {
  for (var i = 0; i < totalCount; i++)
    if (outline[i].depth == 0)
      outline[i].image = outline[i].state ? '/sys/login/minus.png' : '/sys/login/plus.png';
}
function setStorage() {
  var text = '';
  var heads = headings();
  for (var h = 0; h < heads.length; h++) text += outline[heads[h]].state ? '1' : '0';
  text += '000';
  if (text.length > 4000 && !confirm(cookieWarning)) return;
  setCookie('outline', text);
}
function toggle(num) {
  var heads = headings();
  var index = heads[num];
  if (index == undefined) return;
  outline[index].state = !outline[index].state;
  setStorage();
  location.reload();
}
function drawOutline() {
  var box = document.getElementById('outline');
  for (var i = 0; i < totalCount; i++) {
    var it = outline[i];
    if (!it.visible) continue;
    var row = document.createElement('DIV');
    row.className = it.depth == 0 ? 'outline-heading' : 'outline-item';
    var link = document.createElement('A');
    link.href = it.parent;
    if (it.target) link.target = it.target;
    if (it.depth == 0) {
      var image = document.createElement('IMG');
      image.src = it.image;
      image.alt = '';
      image.className = 'toggle';
      link.appendChild(image);
      link.setAttribute('aria-expanded', it.state ? 'true' : 'false');
    }
    link.appendChild(document.createTextNode(it.text));
    row.appendChild(link);
    box.appendChild(row);
  }
}
)JS";

}  // namespace

extern "C" int sidePageMethod(HWORK work, const char *, int, uint32_t rights) {
    if (zlk::IsNotice(rights)) return 0;
    if (int rc = zlk::StartFramePage(work)) return rc;
    std::vector<OutlineItem> items;
    if (rights & zlk::rights::kAdministrator) {
        items = AdminOutline(rights);
    } else {
        items.push_back({0, lnxMSG("View File Information"), "javascript:toggle(0)", ""});
        items.push_back({1, lnxMSG("View File System Listing"), "/fSrOoT", "MAINFRAME"});
    }
    std::string page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n" +
                       zlk::HtmlStartTag() + "<HEAD>\n";
    page += ZLKGetHTMLCharSetText();
    page += "<TITLE>" + zlk::HtmlEscape(zlk::ServerName()) + " - " +
            zlk::HtmlEscape(lnxMSG("Navigation")) + "</TITLE>\n";
    page += SIDE_STYLE_SHEET;
    // The fixed outline of a user without administrative rights has nothing
    // to fold away.
    page += std::string("<SCRIPT>\nvar alwaysOpen = ") +
            ((rights & zlk::rights::kAdministrator) ? "false" : "true") +
            ";\nvar cookieWarning = '" +
            ScriptEscape(lnxMSG("Cookie exceeds 4KB and will be cut!")) + "';\n";
    page += kOutlineScript;
    page += Database(items);
    page +=
        "</SCRIPT>\n</HEAD>\n<BODY onLoad=\"makeDatabase(); setStates(); setImages(); "
        "drawOutline();\">\n";
    page += zlk::FrameSkipLink() + "<DIV ID=outline></DIV>\n</BODY></HTML>\n";
    HttpSendDataResponse(work, page.data(), static_cast<int>(page.size()));
    HttpEndDataResponse(work);
    return 0;
}
