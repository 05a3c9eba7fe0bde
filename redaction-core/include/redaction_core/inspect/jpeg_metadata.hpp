#pragma once
// What JPEG data carries besides its picture. Scanners and cameras write an Exif segment of device,
// capture and resolution fields into every picture; that tells a recipient nothing about the document. A
// segment that can hold words a person wrote, another picture (a thumbnail, a second image) or a place
// does: an Exif segment with any other field, a GPS record or a second directory (the thumbnail), an XMP,
// IPTC or Photoshop segment, a comment, a JFIF thumbnail, a multi-picture segment or an application segment
// of an unknown kind.

#include <cstdint>
#include <span>

namespace redaction_core::inspect {

// Whether the JPEG data carries, before its first scan, a segment that may hold text or a picture beyond
// the image itself (see above). An Exif segment passes only when it reads completely (every directory entry
// and value inside the segment, of the type its field allows), holds only the device, capture and
// resolution fields of its allow-list in its first directory and its Exif directory (and the
// interoperability directory those name), dates only in the Exif date form, no second directory, and no
// run of letters or digits in bytes no entry refers to. Data that is not JPEG carries nothing.
bool jpeg_carries_metadata(std::span<const std::uint8_t> data);

// The Exif segment's payload after "Exif\0\0" (a TIFF header and its directories) holds only fields of the
// allow-list (see jpeg_carries_metadata).
bool exif_holds_only_device_fields(std::span<const std::uint8_t> tiff);

} // namespace redaction_core::inspect
