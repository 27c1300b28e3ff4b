#pragma once

class QWidget;

namespace halyard {

// A key-down of the Enter key anywhere in `window` (the window itself and every control in it,
// also the ones added later) is swallowed: Enter neither presses a button nor closes the
// window. Every other key is handled as usual, and so is Enter in the dialogs and message
// boxes the window owns.
void SwallowEnterKey(QWidget& window);

}  // namespace halyard
