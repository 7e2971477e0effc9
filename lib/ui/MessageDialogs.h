#pragma once

#include <QString>

namespace ui {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = unsigned;

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// A modal message captioned with the application title, without an icon, with
// one "OK" button that answers both Enter and Esc.
void ShowMessage(const QString& text);

// A modal question captioned "Confirm" (for mtConfirmation) with the kind's icon
// and the given buttons, the first of them the default; Esc and closing answer
// with the cancelling button (No or Cancel), never with Yes or OK.
int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);

} // namespace ui
