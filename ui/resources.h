#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>

namespace halyard {

// Pictures of res/ by their resource ids.
inline constexpr int kStartIcon = 136;
inline constexpr int kStopIcon = 137;
inline constexpr int kSettingsIcon = 138;
inline constexpr int kExitIcon = 139;
inline constexpr int kRunningIcon = 154;  // the tray and the windows while the service runs
inline constexpr int kStoppedIcon = 155;
// Drawn, not a file: the stopped picture with an amber mark, while the client reconnects.
inline constexpr int kReconnectingIcon = 156;
inline constexpr int kBannerBitmap = 144;
inline constexpr int kSaveIcon = 146;
inline constexpr int kCancelIcon = 147;
inline constexpr int kHandCursor = 168;
inline constexpr int kNoticeCloseIcon = 171;
inline constexpr int kNoticeIcon = 174;

// An icon with all the sizes drawn for it; a null icon for an id without pictures.
QIcon ResourceIcon(int id);
// The banner, for a label of `size` on a screen of `device_pixel_ratio`.
QPixmap BannerPixmap(QSize size, qreal device_pixel_ratio);
// The hand cursor shown over links.
QCursor HandCursor();

}  // namespace halyard
