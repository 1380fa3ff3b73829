#pragma once
// The process-wide values of the whole program: names, folders and endpoints, texts of
// the screens, the theme, the built-in HTTPS trust bundle and the Bible book tables.
// They are built before main, before every other static object of the program, in one
// fixed order, and destroyed after all of them in the reverse order, so any static
// object may read them while it is built or destroyed. Start-up replaces the folders,
// the proxy host, the theme colours and the two text fonts once, before other threads
// run; after that they are only read.

#include "foundation/ClsColourValue.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsString.h"

#include <cstddef>

// Names, folders and endpoints.
extern ClsString g_proxyHost;               // "host:port", set from the system proxy at start
extern ClsString g_windowTitle;             // caption of the display window being opened
extern ClsString g_serverHost;              // the product's server (a build-time default)
extern ClsString g_productName;             // "Lumenary"
extern ClsString g_resourceFolderPrefix;    // joined before files delivered with the program
extern ClsString g_dataFolder;              // set at start
extern ClsString g_contentFolder;           // set at start
extern ClsString g_cacheFolderName;         // "cache/"
extern ClsMap<ClsString, ClsString> g_mediaPathMap;
extern ClsString g_backgroundPictureFolder; // "visual/", in the content folder
extern ClsString g_backgroundChooserFolder; // "visual/", in the content folder
extern ClsString g_ownPicturesFolderName;   // "User/", in the background chooser folder
extern ClsString g_fontDownloadPath;        // "/content/font/" on the media host
extern ClsString g_fontIndexFileName;       // "index.json"
extern ClsString g_ownFontsFolder;          // "visual/User/", in the content folder

// Texts of the screens.
extern ClsString g_welcomeTitle;
extern ClsString g_welcomeText;
extern ClsString g_ownPicturesLabel;
extern ClsString g_ownColoursLabel;
extern ClsString g_fontResetLabel;
extern ClsString g_ownFontLabel;

// Theme.
extern ClsColourValue g_accentColour;
extern ClsColourValue g_lightColour;
extern ClsColourValue g_darkColour;
extern ClsColourValue g_secondDarkColour;
extern ClsColourValue g_selectionColour;
extern ClsString g_regularFont;
extern ClsString g_boldFont;
extern ClsString g_iconFont;

// Root certificates of public authorities in PEM form; start-up joins them in order
// into the trust store file that TLS clients verify servers against.
extern ClsString g_trustBundle[];
extern const size_t kTrustBundleCount;

// Bible books in the order of the Protestant canon: index + 1 is the book number.
inline constexpr int kBibleBookCount = 66;
extern ClsString g_osisBookIds[kBibleBookCount];
extern ClsString g_usfmBookCodes[kBibleBookCount];
extern ClsString g_englishBookNames[kBibleBookCount];
