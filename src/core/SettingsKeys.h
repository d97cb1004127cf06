#pragma once

// The settings table: key, setter name, type, default, setter kind.
// Types: String, Int, Bool. Kinds:
//   Quiet   the value is stored, nothing else;
//   Report  stored, then the usage event "setting-<key>" {"setting": value};
//   Custom  the setter is written by hand in Settings.cpp;
//   None    the program only reads the key;
//   Secret  kept in the secret store, never in the defaults file (getter and setter by hand).
// Defaults are expressions, evaluated at each read.
#define GLIMRA_SETTINGS(X)                                                                                  \
    X(activeAppVersion, ActiveAppVersion, Int, 0, Quiet)                                                   \
    X(afterGrabCopy, AfterGrabCopy, Bool, false, Report)                                                   \
    X(afterGrabSave, AfterGrabSave, Bool, false, Report)                                                   \
    X(afterGrabShow, AfterGrabShow, Bool, true, Report)                                                    \
    X(allowDeeplinks, AllowDeeplinks, Bool, true, Custom)                                                  \
    X(allowTelemetry, AllowTelemetry, Bool, true, Custom)                                                  \
    X(altZoomDirection, AltZoomDirection, Bool, false, Report)                                             \
    X(alwaysOnTop, AlwaysOnTop, Bool, false, Report)                                                       \
    X(areaCaptureMode, AreaCaptureMode, String, QStringLiteral("none"), Report)                            \
    X(autosaveOverwrite, AutosaveOverwrite, Bool, false, None)                                             \
    X(bdrConfig, BdrConfig, String, QString(), Quiet)                                                      \
    X(captureCursor, CaptureCursor, String, QStringLiteral("auto"), None)                                  \
    X(cmdQAction, CmdQAction, String, QStringLiteral("?"), Report)                                         \
    X(colorFormat, ColorFormat, String, QStringLiteral("HEX"), Report)                                     \
    X(contrastType, ContrastType, String, QStringLiteral("wcag2"), Report)                                 \
    X(copyOnEsc, CopyOnEsc, Bool, true, Report)                                                            \
    X(customBackdropColor, CustomBackdropColor, String, QStringLiteral("#6080A0"), Quiet)                  \
    X(customDrawingColor, CustomDrawingColor, String, QStringLiteral("#F6F4E7"), Quiet)                    \
    X(customGradFrom, CustomGradFrom, String, QStringLiteral("#221448"), Quiet)                            \
    X(customGradTo, CustomGradTo, String, QStringLiteral("#919BD2"), Quiet)                                \
    X(customHighlighterColor, CustomHighlighterColor, String, QStringLiteral("#FFDAEF"), Quiet)            \
    X(defaultColor, DefaultColor, String, QStringLiteral("#F44723"), Quiet)                                \
    X(defaultFolder, DefaultFolder, String, QString(), Custom)                                             \
    X(downscaleOnSave, DownscaleOnSave, Bool, false, Report)                                               \
    X(everHidMainWindow, EverHidMainWindow, Bool, false, Quiet)                                            \
    X(everScrollingCapture, EverScrollingCapture, Bool, false, Quiet)                                      \
    X(everVisitedHotkeys, EverVisitedHotkeys, Bool, false, Quiet)                                          \
    X(expandableCanvas, ExpandableCanvas, Bool, true, None)                                                \
    X(fileNameTemplate, FileNameTemplate, String, QStringLiteral("SCR-%Y%m%d-%t"), None)                   \
    X(gallerySalt, GallerySalt, String, QStringLiteral("Vq4#Lm9!Tz2@Rk7%"), None)                          \
    X(growingToolbar, GrowingToolbar, Bool, false, None)                                                   \
    X(handoffKey, HandoffKey, String, QStringLiteral("Mq7RkV2xTn9LbW4sHc6YdP3gZf8JuE5a"), None)            \
    X(latestVersionCode, LatestVersionCode, Int, 0, Quiet)                                                 \
    X(latestVersionPackageUrl, LatestVersionPackageUrl, String, QString(), Quiet)                          \
    X(latestVersionURL, LatestVersionURL, String, Settings::newVersionPage(), Quiet)                       \
    X(libAction, LibAction, String, QStringLiteral("glimra"), None)                                        \
    X(libAllowOCR, LibAllowOCR, Bool, true, None)                                                          \
    X(libAllowPreexisting, LibAllowPreexisting, Bool, true, None)                                          \
    X(libEnabled, LibEnabled, Bool, false, Report)                                                         \
    X(libIndexNonshots, LibIndexNonshots, Bool, false, None)                                               \
    X(libLayout, LibLayout, String, QStringLiteral("medium"), Report)                                      \
    X(libLimit, LibLimit, Int, 10000, Custom)                                                              \
    X(libPopoveerSize, LibPopoveerSize, String, QStringLiteral("small"), Report)                           \
    X(libStoreKey, LibStoreKey, String, QStringLiteral("Hq2mZpT8vLx3NcRb6YsWe9GdKa4UfJn"), None)           \
    X(localEventCounter, LocalEventCounter, Int, 0, Custom)                                                \
    X(notificationType, NotificationType, String, QStringLiteral("custom"), Report)                        \
    X(ocrRemoveBreaks, OcrRemoveBreaks, Bool, false, Report)                                               \
    X(preferLargeWindow, PreferLargeWindow, Bool, false, Report)                                           \
    X(primaryOCRLang, PrimaryOCRLang, String, QStringLiteral("en-US"), Report)                             \
    X(realPixels, RealPixels, Bool, false, Report)                                                         \
    X(saveFormat, SaveFormat, String, QStringLiteral("Auto"), Report)                                      \
    X(saveOnEsc, SaveOnEsc, Bool, false, Report)                                                           \
    X(scrollingManualEnabled, ScrollingManualEnabled, Bool, false, Report)                                 \
    X(scrollingMax, ScrollingMax, Int, 20000, Report)                                                      \
    X(scrollingReverseAutoscroll, ScrollingReverseAutoscroll, Bool, false, Report)                         \
    X(scrollingSpeed, ScrollingSpeed, Int, 2, Report)                                                      \
    X(showIntro, ShowIntro, Int, 1, Custom)                                                                \
    X(showMenubarIcon, ShowMenubarIcon, Int, 1, Custom)                                                    \
    X(thumbnailClosing, ThumbnailClosing, String, QStringLiteral("manual"), Report)                        \
    X(token, Token, String, QString(), Secret)                                                             \
    X(uploadMode, UploadMode, String, QStringLiteral("cloud"), Quiet)                                      \
    X(windowShadow, WindowShadow, String, QStringLiteral("transparent"), Custom)                           \
    X(windowSolidColor, WindowSolidColor, String, QStringLiteral("#404448"), Report)
