#pragma once
// Python's html.parser as an independent reader of the HTML pages the program writes. Each page is parsed
// with character references decoded, and the pages are answered as one JSON array (one python3 start for
// many pages), each page summarised as an object:
//   errors      what a self-contained, well-formed page never holds: a tag outside the small set the pages
//               use, an end tag that closes another element, an element left open, an event handler, a
//               source, link or style attribute, an outside address (://, url(), @import), a comment;
//   doctype, title, badge, verdict {class, data-verdict, text}, h2 (heading texts), rows (the cell texts
//   of every table row), items (list item texts), paragraphs ([class, text, data-decided-by]).
// Texts are as a browser shows them, so an escaped file name reads back as the file name itself.

#include "testing/python_json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kivora_testing {

inline std::string python_html_summaries(const std::vector<std::string>& pages) {
    static constexpr std::string_view script = R"PY(
import json, sys
from html.parser import HTMLParser

VOID = {"meta", "br", "link", "img", "input", "hr", "col", "area", "base", "embed", "source", "track", "wbr"}
ALLOWED = {"html", "head", "meta", "title", "style", "body", "h1", "h2", "p", "div", "span", "strong", "br",
           "table", "thead", "tbody", "tr", "th", "td", "ul", "li", "footer"}

class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.errors, self.stack, self.out = [], [], {"title": "", "rows": [], "items": [], "paragraphs": [],
                                                     "h2": [], "verdict": None, "badge": None, "doctype": ""}
        self.cells = None
        self.text_of = []  # open text collectors: [tag, attrs, list of text]
    def handle_decl(self, decl):
        self.out["doctype"] = decl
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag not in ALLOWED:
            self.errors.append("tag " + tag)
        for k, v in attrs:
            if k.startswith("on") or k in ("src", "href", "srcset", "action", "style", "background"):
                self.errors.append("attribute " + k)
            if v and ("://" in v or "url(" in v.lower()):
                self.errors.append("address in " + k)
        if tag not in VOID:
            self.stack.append(tag)
        if tag == "tr":
            self.cells = []
        if tag in ("title", "th", "td", "li", "p", "h2", "style", "span", "div"):
            self.text_of.append([tag, a, []])
    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.handle_endtag(tag)
    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack or self.stack[-1] != tag:
            self.errors.append("end tag " + tag + " closes " + (self.stack[-1] if self.stack else "nothing"))
            return
        self.stack.pop()
        if self.text_of and self.text_of[-1][0] == tag:
            t, a, parts = self.text_of.pop()
            text = "".join(parts)
            if self.text_of:  # nested text belongs to the enclosing collector too
                self.text_of[-1][2].append(text)
            if t == "title": self.out["title"] = text
            elif t in ("th", "td") and self.cells is not None: self.cells.append(text)
            elif t == "li": self.out["items"].append(text)
            elif t == "p": self.out["paragraphs"].append([a.get("class", ""), text, a.get("data-decided-by")])
            elif t == "h2": self.out["h2"].append(text)
            elif t == "style":
                low = text.lower()
                if "url(" in low or "@import" in low or "://" in low: self.errors.append("address in style")
            elif t == "span" and a.get("class") == "badge": self.out["badge"] = text
            elif t == "div" and "verdict" in a.get("class", ""):
                self.out["verdict"] = {"class": a.get("class"), "data-verdict": a.get("data-verdict"),
                                       "text": text}
        if tag == "tr" and self.cells is not None:
            self.out["rows"].append(self.cells)
            self.cells = None
    def handle_data(self, data):
        if self.text_of:
            self.text_of[-1][2].append(data)
    def handle_comment(self, data):
        self.errors.append("comment")

def summary(text):
    page = Page()
    page.feed(text)
    page.close()
    if page.stack:
        page.errors.append("unclosed " + ",".join(page.stack))
    page.out["errors"] = page.errors
    return page.out

pages = sys.stdin.buffer.read().decode("utf-8").split("\0")
print(json.dumps([summary(p) for p in pages], ensure_ascii=False), end="")
)PY";
    std::string input;
    for (const std::string& page : pages) {
        if (&page != &pages.front()) input.push_back('\0');
        input += page;
    }
    return run_python3(std::string(script), input);
}

} // namespace kivora_testing
