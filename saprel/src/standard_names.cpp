#include "saprel/standard_names.hpp"

#include <algorithm>
#include <iterator>

namespace saprel {

namespace {

// Sorted bytewise.
// clang-format off
constexpr std::string_view kStandardNames[] = {
    "A85", "AA", "AESV2", "AESV3", "AHx", "AIS", "AN", "AP", "AS", "ASCII85Decode", "ASCIIHexDecode",
    "AbsoluteColorimetric", "AcroForm", "ActualText", "All", "AllOff", "AllOn", "AllPages", "Alpha", "Alt",
    "Alternate", "Alternates", "Annot", "Annots", "AnyOff", "AnyOn", "AppDefault", "Art", "Artifact", "Ascent",
    "Aside", "Attached", "Author", "Auto", "AvgWidth", "BBox", "BC", "BE", "BG", "BM", "BS", "Background",
    "BackgroundColor", "BaseEncoding", "BaseFont", "BaseState", "BaseVersion", "Bead", "Before", "BibEntry",
    "BitsPerComponent", "BitsPerCoordinate", "BitsPerFlag", "BitsPerSample", "BlackIs1", "BlackPoint", "BleedBox",
    "Blinds", "Block", "BlockQuote", "Border", "BorderColor", "BorderStyle", "BorderThickness", "Both", "Bottom",
    "Box", "Btn", "ByteRange", "C", "CA", "CCF", "CCITTFaxDecode", "CF", "CIDFontType0", "CIDFontType2",
    "CIDSystemInfo", "CIDToGIDMap", "CMap", "CMapName", "CO", "CS", "CalCMYK", "CalGray", "CalRGB", "Cap",
    "CapHeight", "Caption", "Caret", "Catalog", "Center", "Ch", "CharProcs", "CharSet", "Circle", "ClassMap",
    "Code", "ColSpan", "Collection", "Color", "ColorBurn", "ColorDodge", "ColorSpace", "Colorants", "Colors",
    "Column", "Columns", "Compatible", "Components", "ContactInfo", "Contents", "Coords", "Count", "Courier",
    "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Cover", "CreationDate", "Creator", "CreatorInfo",
    "CropBox", "Crypt", "D", "DA", "DCT", "DCTDecode", "DOS", "DP", "DR", "DS", "DV", "DW", "DW2",
    "DamagedRowsBeforeError", "Darken", "Dashed", "Decimal", "Decode", "DecodeParms", "Default", "DefaultCMYK",
    "DefaultGray", "DefaultRGB", "Desc", "DescendantFonts", "Descent", "Design", "Dest", "DestOutputProfile",
    "Dests", "DeviceCMYK", "DeviceGray", "DeviceN", "DeviceRGB", "Difference", "Differences", "Direction", "Disc",
    "DisplayDocTitle", "Dissolve", "Div", "Document", "Domain", "Dotted", "Double", "DuplexFlipLongEdge",
    "DuplexFlipShortEdge", "E", "EF", "EFF", "EarlyChange", "Em", "EmbeddedFile", "EmbeddedFiles", "Encode",
    "EncodedByteAlign", "Encoding", "Encrypt", "EncryptMetadata", "End", "EndIndent", "EndOfBlock", "EndOfLine",
    "Endnote", "Event", "Exclusion", "Expanded", "Export", "ExtGState", "Extend", "ExtensionLevel", "Extensions",
    "F", "FENote", "FL", "FS", "FT", "Fade", "False", "Ff", "Fields", "Figure", "FileAttachment", "Filespec",
    "Filter", "First", "FirstChar", "Fit", "FitB", "FitBH", "FitBV", "FitH", "FitR", "FitV", "FitWindow", "Fl",
    "Flags", "FlateDecode", "Fly", "Font", "FontBBox", "FontDescriptor", "FontFamily", "FontFile", "FontFile2",
    "FontFile3", "FontMatrix", "FontName", "FontStretch", "FontWeight", "Footer", "Footnote", "Form", "FormType",
    "Formula", "FreeText", "Function", "FunctionType", "Functions", "GTS_PDFA1", "GTS_PDFX", "Gamma", "Glitter",
    "GoTo", "GoToR", "Groove", "Group", "H", "H1", "H2", "H3", "H4", "H5", "H6", "HGSCDecode", "HardLight",
    "Header", "Headers", "Height", "Helv", "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique",
    "Helvetica-Oblique", "Hide", "Highlight", "Horizontal", "Hue", "I", "IC", "ICCBased", "ID", "IDTree", "IRT",
    "Identity", "Identity-H", "Identity-V", "Image", "ImageB", "ImageC", "ImageI", "ImageMask", "Index", "Indexed",
    "Info", "Ink", "InkList", "Inline", "Inset", "Intent", "Interpolate", "Inward", "Isolated", "ItalicAngle",
    "JBIG2Decode", "JPXDecode", "JS", "JavaScript", "Justify", "K", "Keywords", "Kids", "Knockout", "L", "LBody",
    "LC", "LI", "LJ", "LW", "LZW", "LZWDecode", "Lab", "Lang", "Language", "Last", "LastChar", "LastModified",
    "Launch", "Layout", "Lbl", "Leading", "Length", "Length1", "Length2", "Length3", "Lighten", "Limits", "Line",
    "LineThrough", "Linearized", "Link", "ListMode", "ListNumbering", "Location", "LowerAlpha", "LowerRoman",
    "LrTb", "Luminosity", "M", "MCID", "MCR", "MK", "ML", "MMType1", "Mac", "MacExpertEncoding",
    "MacRomanEncoding", "MarkInfo", "Marked", "Mask", "Matrix", "Matte", "MaxLen", "MaxWidth", "MediaBox",
    "Metadata", "Middle", "MissingWidth", "ModDate", "Movie", "Multiply", "N", "NM", "Name", "Named", "Names",
    "NeedAppearances", "Next", "NonFullScreenPageMode", "NonStruct", "None", "Normal", "Note", "Nums", "O", "OBJR",
    "OC", "OCG", "OCGs", "OCMD", "OCProperties", "OFF", "ON", "OP", "OPI", "OPM", "Oblique", "Off", "On",
    "OneColumn", "Open", "OpenAction", "Opt", "Order", "Ordering", "Outlines", "OutputCondition",
    "OutputConditionIdentifier", "OutputIntent", "OutputIntents", "Outset", "Outward", "Overlay", "Overline", "P",
    "PDF", "PDFDocEncoding", "PTEX.FileName", "PTEX.Fullbanner", "PTEX.InfoDict", "PTEX.PageNumber", "Padding",
    "Page", "PageElement", "PageLabels", "PageLayout", "PageMode", "Pages", "Pagination", "PaintType", "Params",
    "Parent", "ParentTree", "ParentTreeNextKey", "Part", "Pattern", "PatternType", "Perceptual", "Pg",
    "PickTrayByPDFSize", "PieceInfo", "Placement", "PolyLine", "Polygon", "Popup", "Predictor", "Prev", "Print",
    "PrintArea", "PrintClip", "PrintScaling", "Private", "ProcSet", "Producer", "Properties", "Push", "Q",
    "QuadPoints", "Quote", "R", "RB", "RBGroups", "RC", "RD", "RGB", "RI", "RL", "RP", "RT", "Range", "Rect",
    "Redact", "Reference", "Registry", "RegistryName", "RelativeColorimetric", "Rename", "Rendition", "Replace",
    "ResetForm", "Resources", "Ridge", "RlTb", "RoleMap", "Root", "Rotate", "Row", "RowSpan", "Rows", "Ruby",
    "RunLengthDecode", "S", "SM", "SMask", "SMaskInData", "Saturation", "Scope", "Screen", "Sect", "Separation",
    "SetOCGState", "Shading", "ShadingType", "Sig", "SigFlags", "Simplex", "SinglePage", "Size", "SoftLight",
    "Solid", "Sound", "SpaceAfter", "SpaceBefore", "Span", "Split", "Square", "Squiggly", "Stamp", "Standard",
    "StandardEncoding", "Start", "StartIndent", "State", "StateModel", "Status", "StdCF", "StemH", "StemV", "StmF",
    "StrF", "StrikeOut", "Strong", "StructElem", "StructParent", "StructParents", "StructTreeRoot", "Style", "Sub",
    "SubFilter", "Subj", "Subject", "SubmitForm", "Subtype", "Summary", "Supplement", "Symbol", "T", "TBody", "TD",
    "TFoot", "TH", "THead", "TK", "TM", "TOC", "TOCI", "TR", "TU", "Table", "TbRl", "Text", "TextAlign",
    "TextIndent", "TextKnockout", "Thread", "Threads", "Thumb", "TilingType", "Times-Bold", "Times-BoldItalic",
    "Times-Italic", "Times-Roman", "Title", "ToUnicode", "Top", "Trans", "Transparency", "TrapNet", "Trapped",
    "TrimBox", "True", "TwoColumnLeft", "TwoColumnRight", "TwoPageLeft", "TwoPageRight", "Tx", "Type", "Type0",
    "Type1", "Type1C", "Type3", "U", "URI", "URL", "Unchanged", "Uncover", "Underline", "Unix", "Unknown",
    "UpperAlpha", "UpperRoman", "Usage", "UseAttachments", "UseNone", "UseOC", "UseOutlines", "UseThumbs",
    "UserProperties", "V", "V2", "Version", "Vertical", "VerticesPerRow", "View", "ViewArea", "ViewClip",
    "ViewerPreferences", "VisiblePages", "W", "W2", "WP", "WT", "Warichu", "Watermark", "WhitePoint", "Widget",
    "Width", "Widths", "WinAnsiEncoding", "Wipe", "WritingMode", "XHeight", "XML", "XObject", "XRef", "XRefStm",
    "XYZ", "Yes", "ZaDb", "ZapfDingbats", "Zoom", "op",
};
// clang-format on

} // namespace

bool is_standard_name(std::string_view name) noexcept {
    static_assert(std::is_sorted(std::begin(kStandardNames), std::end(kStandardNames)));
    return std::binary_search(std::begin(kStandardNames), std::end(kStandardNames), name);
}

} // namespace saprel
