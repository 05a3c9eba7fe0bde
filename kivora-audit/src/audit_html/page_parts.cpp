/*
 * Supplies the escaping and the small markup pieces that the audit pages have in common. The
 * notice and the anchor row run stored or fixed text through escape_html and add their own tags
 * around it, so callers insert the results without escaping them again. Both choose their wording
 * by whether the output is sealed.
 */
#include "kivora_audit/audit_html/page_parts.hpp"

namespace kivora_seal::audit_html {

// Works in one pass over the input, so the ampersands it writes are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Single quotes pass through unchanged, so an attribute holding the result
// must use double quotes.
std::string escape_html(std::string_view text) {
    std::string out;
    // A lower bound, as escaping can only lengthen the text.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Gives an empty string when not shown, so scope_note can append it without a test. The leading
// break separates it from the note before it.
std::string reliance_notice_html(bool show, Sealing sealing) {
    if (!show) return {};
    return "<br><span data-reliance=\"not-safe\">" +
           escape_html(sealing == Sealing::sealed ? reliance_notice : unsealed_reliance_notice) + "</span>";
}

// Tells three cases apart: no record, a record with a timestamp, and a record of an attempt that
// got none. The row has no trailing newline.
std::string anchor_row_html(const std::optional<anchor::AnchorRecord>& record, Sealing sealing) {
    const bool sealed = sealing == Sealing::sealed;
    std::string row = "<tr><th>Timestamp anchor</th>";
    if (!record) {
        row += sealed
                   ? "<td class=\"muted\">Not anchored. The seal proves integrity, not time \u2014 without "
                     "an anchor there is no independent proof of when this document was sealed.</td>"
                   : "<td class=\"muted\">Not anchored. This output is not sealed, and without an anchor "
                     "there is no independent proof of when it was written.</td>";
    } else if (record->anchored) {
        row += "<td>Anchored at <strong>";
        row += record->tst_gen_time ? escape_html(*record->tst_gen_time) : std::string("(time not recorded)");
        row += "</strong> (RFC 3161, " + escape_html(record->tsa.url) +
               "). The proof lives in the <span class=\"mono\">.anchor.json</span> file next to the output "
               "\u2014 keep "
               "it with the PDF; any verifier can check it offline.</td>";
    } else {
        row += "<td class=\"muted\">Anchoring was requested but no timestamp was obtained";
        if (record->error) row += " (" + escape_html(*record->error) + ")";
        row += sealed ? " \u2014 the document and seal above are unaffected; there is simply no independent "
                        "proof of WHEN.</td>"
                      : " \u2014 the document above is unaffected; there is simply no independent proof of "
                        "WHEN.</td>";
    }
    row += "</tr>";
    return row;
}

} // namespace kivora_seal::audit_html
