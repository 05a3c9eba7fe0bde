#!/usr/bin/env python3
"""Writes test e-mails with Python's email package into the folder given as the first argument.

With --small only the messages that stay under a few kilobytes are written (the fuzz seeds)."""
import sys
from email.message import EmailMessage
from email.headerregistry import Address, Group
from email.policy import SMTP
from pathlib import Path

LONG_WORD = "W" * 69 + "Z"  # 70 characters, no spaces, wider than a line


def base(subject, to="Bob <bob@example.com>"):
    m = EmailMessage(policy=SMTP)
    m["From"] = Address("Alice Example", "alice", "example.com")
    m["To"] = to
    m["Subject"] = subject
    m["Date"] = "Tue, 01 Dec 2026 09:30:00 +0100"
    return m


def plain():
    m = base("Quarterly figures " + LONG_WORD, to=[Group("Team", [Address("Bob", "bob", "example.com"), Address("", "carol", "example.com")]), Address("", "dave", "example.com")])
    m["Cc"] = "Erin Example <erin@example.com>"
    m.set_content("Dear Bob,\n\n\tThe settlement is €1,200 for Müller.\nSmile \U0001F600 please.\n", charset="utf-8", cte="quoted-printable")
    return m


def html_only():
    m = base("HTML only")
    m.set_content(
        "<html><head><title>Ignored title</title><style>p{color:red}</style></head><body>"
        "<p>Show &lt;b&gt; literally</p><script>alert('gone')</script>"
        "<div>One&nbsp;space &amp; &eacute;t&Eacute; &EACUTE; &unknown; &#65;&#x42;&#X43;</div>"
        "<p>Bad refs: &#99999999; &#xD800; &#0; &#x110000;</p>Line<br>break<br/>again",
        subtype="html",
        charset="utf-8",
    )
    return m


def no_body():
    m = base("Nothing to read")
    m.make_mixed()
    part = EmailMessage(policy=SMTP)
    part.set_content(b"%PDF-1.4 stub", maintype="application", subtype="pdf", filename="stub.pdf")
    m.attach(part)
    return m


def attachments(big):
    m = base("With attachments")
    m.set_content("See attached.\n")
    m.add_related(b"\x89PNG fake", maintype="image", subtype="png", cid="<logo@example>")
    m.add_attachment(b"a" * 1536, maintype="application", subtype="octet-stream", filename="notes.bin")
    m.add_attachment(b"b" * (2621440 if big else 100), maintype="application", subtype="pdf", filename="brief.pdf")
    inline = EmailMessage(policy=SMTP)
    inline.set_content(b"GIF89a", maintype="image", subtype="gif", disposition="inline")
    m.attach(inline)
    return m


def encoded():
    m = base("Ünïcödé subject")
    m.set_content("Grüße aus Köln, Straße 5 kostet 3 €.\n", charset="iso-8859-15", cte="base64")
    return m


def deep(levels):
    """Multiparts nested beyond the converter's depth limit: the message fails to open with an error."""
    inner = EmailMessage(policy=SMTP)
    inner.set_content("innermost\n")
    for _ in range(levels):
        outer = EmailMessage(policy=SMTP)
        outer.make_mixed()
        outer.attach(inner)
        inner = outer
    m = base("Deep")
    m.make_mixed()
    m.attach(inner)
    return m


def main():
    out = Path(sys.argv[1])
    small = "--small" in sys.argv
    out.mkdir(parents=True, exist_ok=True)
    messages = {
        "plain.eml": plain(),
        "html_only.eml": html_only(),
        "no_body.eml": no_body(),
        "attachments.eml": attachments(big=not small),
        "encoded.eml": encoded(),
        "deep.eml": deep(70),
    }
    for name, m in messages.items():
        (out / name).write_bytes(m.as_bytes())


main()
