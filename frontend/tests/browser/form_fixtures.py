#!/usr/bin/env python3
"""Writes a one-page AcroForm made with PyMuPDF: text fields "Name" and "Notes", a check box "Agree", a radio
group "Colour" (states Red and Blue) and a combo box "Country" (Austria, Belgium, Chile). With "xfa" the form
also carries an /XFA entry.
Usage: form_fixtures.py FILE plain|xfa"""
import sys

import fitz

path, kind = sys.argv[1], sys.argv[2]
doc = fitz.open()
page = doc.new_page(width=612, height=792)
page.insert_text((72, 60), "Application form", fontsize=14)


def add(ftype, name, rect, **kw):
    w = fitz.Widget()
    w.field_type = ftype
    w.field_name = name
    w.rect = fitz.Rect(*rect)
    for k, v in kw.items():
        setattr(w, k, v)
    page.add_widget(w)


add(fitz.PDF_WIDGET_TYPE_TEXT, "Name", (72, 100, 300, 120), field_value="")
add(fitz.PDF_WIDGET_TYPE_TEXT, "Notes", (72, 130, 300, 150), field_value="")
add(fitz.PDF_WIDGET_TYPE_CHECKBOX, "Agree", (72, 160, 90, 178), field_value=False)
add(fitz.PDF_WIDGET_TYPE_CHECKBOX, "Red", (72, 190, 90, 208), field_value=False)
add(fitz.PDF_WIDGET_TYPE_CHECKBOX, "Blue", (120, 190, 138, 208), field_value=False)
add(fitz.PDF_WIDGET_TYPE_COMBOBOX, "Country", (72, 220, 300, 240), choice_values=["Austria", "Belgium", "Chile"], field_value="Austria")
cat = doc.pdf_catalog()
# The two boxes become the kids of one radio group "Colour", with the states Red and Blue.
kids = {}
for xref in range(1, doc.xref_length()):
    t = doc.xref_get_key(xref, "T")
    if t[0] == "string" and t[1] in ("Red", "Blue"):
        kids[t[1]] = xref
group = doc.get_new_xref()
doc.update_object(group, "<< /FT /Btn /Ff 49152 /T (Colour) /V /Off /Kids [%d 0 R %d 0 R] >>" % (kids["Red"], kids["Blue"]))
for state, xref in kids.items():
    on = doc.xref_get_key(xref, "AP/N/Yes")[1]
    off = doc.xref_get_key(xref, "AP/N/Off")[1]
    doc.xref_set_key(xref, "AP/N", "<< /%s %s /Off %s >>" % (state, on, off))
    for key in ("T", "FT", "Ff", "V"):
        doc.xref_set_key(xref, key, "null")
    doc.xref_set_key(xref, "Parent", "%d 0 R" % group)
fields = doc.xref_get_key(cat, "AcroForm/Fields")[1]
fields = fields.replace("%d 0 R" % kids["Blue"], "").replace("%d 0 R" % kids["Red"], "%d 0 R" % group)
doc.xref_set_key(cat, "AcroForm/Fields", fields)
if kind == "xfa":
    doc.xref_set_key(cat, "AcroForm/XFA", "[(template) (<xdp/>)]")
doc.save(path, garbage=1)
