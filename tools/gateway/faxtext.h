// What the gateway hands HylaFAX as text: documents and cover page fields from the client's
// code page (NORVOCP, 437 or 850) in ISO 8859-1, which HylaFAX's text formatter (textfmt)
// and its cover page template (faxcover.ps) print with ISO Latin-1 fonts.
//
// A DOS text is more than its letters: the code page gives a glyph to nearly every byte below
// 32 (0x07 a bullet, 0x10 and 0x11 arrows, ...), and text made for a printer holds the
// printer's control sequences (Epson ESC/P, HP PCL, ANSI). The glyphs are mapped, the control
// sequences dropped. Characters ISO 8859-1 does not have become their closest readable form:
// box drawing "+", "-", "|", "=", shades and blocks ".", ":", "#", arrows ">", "<", "^", "v",
// Greek letters their names ("alpha", "pi", "Sigma"), the other signs a spelled form
// ("sqrt", ">=", "Pts"). A glyph keeps its column where one character reads right.
#pragma once

#include <string>
#include <string_view>

namespace gateway {

// What a document copy is, from its first bytes.
enum class DocumentKind { kPostScript, kPdf, kTiff, kText, kEmpty, kOther };
// Text: no NUL outside the printer's control sequences before the Ctrl-Z, and not an image,
// archive or program that happens to start like text. Empty:
// text with nothing to print (no bytes, or blanks, tabs, line and page ends only).
DocumentKind KindOf(const std::string& bytes);

// A document's text for textfmt: up to the Ctrl-Z, printer control sequences dropped, in
// ISO 8859-1 with closest forms, CR LF and bare CR as LF; tab and form feed kept.
std::string TextForFormatter(const std::string& cpText);

// One cover page field (a name, a line of address, a comment) in ISO 8859-1, as the
// document's text is converted. Line ends in it are kept as LF.
std::string Latin1Of(std::string_view cpText);

}  // namespace gateway
