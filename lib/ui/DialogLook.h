#pragma once

class QDialog;
class QMessageBox;
class QPushButton;

namespace ui {

// What the prompt, the message boxes and the error box share: the same "OK"
// button, a fixed size with no maximise box, and a message box wide enough
// for its caption.

// An "OK" button, the default one, added to the box with the given role's meaning: accept.
QPushButton* addOkButton(QMessageBox& box);
// Every push button of the dialog at the same least width.
void evenButtons(QDialog& dialog);
// Neither resizable, minimisable nor maximisable: a title bar with a close button only.
void fixSize(QDialog& dialog);
// Widens a message box so that the window's title bar shows its caption whole.
void fitCaption(QMessageBox& box);
// A box without an icon starts its text at the margin, not indented for an icon.
void alignTextWithoutIcon(QMessageBox& box);

} // namespace ui
