#pragma once
// Text from a server (file names, log lines, job and kernel fields) as it reaches standard
// output (or standard error). On a terminal a control character in such text could move the cursor, rewrite
// the window title or fake lines of our own, so there it is shown escaped; pipes and files
// get the server's bytes unchanged. Only server text goes through here: our colour
// sequences are added around it and stay intact.

#include <string>
#include <string_view>

namespace terminal {

// Control characters other than line feed and tab (C0, DEL, and the C1 controls U+0080 to
// U+009F in their UTF-8 form) as a backslash and three octal digits per byte, the form of
// `ls -b`: ESC is "\033", U+009B is "\302\233". Backslashes stay as they are: the escapes
// are for the eye, not for reading back.
std::string EscapeControls(std::string_view text);

// `text` escaped as above when standard output is a terminal, otherwise unchanged.
std::string ForDisplay(std::string_view text);
// The same for text on its way to standard error, by whether standard error is a terminal.
std::string ForErrorDisplay(std::string_view text);

// Overrides whether standard output counts as a terminal (decided from it at first use).
void SetOutputIsTerminal(bool is_terminal);
// The same for standard error.
void SetErrorOutputIsTerminal(bool is_terminal);

}  // namespace terminal
