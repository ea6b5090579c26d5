// The settings table: every key the program stores, declared once. Each line
// names one setting as the code calls it, its type, its key in the store and
// the value it has until the user sets it:
//   ORVANE_SETTING(name, type, "key", default)      a flag, whole number, number or text
//   ORVANE_RANGED(name, "key", default, min, max)   a number the user moves between limits
//   ORVANE_STORED(name, type, "key")                bytes or a list of texts, absent until written
//   ORVANE_FAMILY(name, "prefix", type, default)    one value per suffix of the key ("…textSize.icons")
// base/settings_keys.h makes from it the constants `Settings::name`, through
// which every reader goes (readSetting), the checked list `declaredSettings()`
// and the typed change notices (SettingsNotices). A new setting is one line here.
// Read once for each thing made from it, so it has no include guard.

// Files whose name starts with a dot or that their folder's ".hidden" list
// names are listed, searched and imported without a notice; the notice itself
// can be turned off.
ORVANE_SETTING(showHiddenFiles, bool, "showHiddenFiles", false)
ORVANE_SETTING(hiddenFilesNoticeSuppressed, bool, "hiddenFilesNoticeSuppressed", false)
// Cairns linked to a folder on disk, which indexing follows.
ORVANE_SETTING(linkedCairnsEnabled, bool, "linkedCairnsEnabled", false)
// Ask Orvane and the work behind it. The application registers a default
// from this machine's memory, which a store that holds it answers first.
ORVANE_SETTING(answeringEnabled, bool, "orvane.ai.enabled", true)
// Answers use the larger model; the local model chosen (its id; empty: the one
// this machine's memory suits); the background digest of the library (only a
// stored false turns it off); the oldest question first in Ask's history.
ORVANE_SETTING(askUsesBigModel, bool, "orvane.ask.useBigModel", false)
ORVANE_SETTING(localModel, Text, "orvane.mlx.model", "")
ORVANE_SETTING(digestEnabled, bool, "orvane.digest.enabled", true)
ORVANE_SETTING(askHistoryOldestFirst, bool, "orvane.ask.historyOldestFirst", false)
// Where models are downloaded from (empty, or not a web address: the default hub).
ORVANE_SETTING(hubEndpoint, Text, "orvane.hub.endpoint", "")
// The feed updates are checked against; empty: no checks.
ORVANE_SETTING(updateFeedURL, Text, "updateFeedURL", "")
// Recordings and videos are transcribed as they are indexed.
ORVANE_SETTING(indexAudioVideo, bool, "indexAudioVideo", false)
// Whether the media tool was found at the last launch, so that its arrival
// reads the files it was missing for once.
ORVANE_SETTING(mediaToolSeen, bool, "externalTools.ffmpegSeen", false)
// The generation of text readers the index was last read with: files read by
// an older one are read again once.
ORVANE_SETTING(readerGeneration, std::int64_t, "readerGeneration", 0)
// The user agreed to the search upgrade's download.
ORVANE_SETTING(searchUpgradeApproved, bool, "orvane.search.upgradeApproved", false)
// Search results arrive as they are found (only a stored true turns it on);
// the recent searches; the saved searches (their encoding).
ORVANE_SETTING(searchStreaming, bool, "searchStreaming", false)
ORVANE_STORED(searchRecents, StringList, "orvane.search.recents")
ORVANE_STORED(savedSearches, Bytes, "orvane.savedSearches")
// The index's folder chosen by the user (empty: the default one), and the
// folder it is being moved from until the move is done.
ORVANE_SETTING(indexFolder, Text, "indexDirectoryPath", "")
ORVANE_SETTING(indexRelocationFrom, Text, "pendingIndexRelocationFrom", "")
// This machine's identity among the synced ones, and the machine it was made on.
ORVANE_SETTING(deviceIdentity, Text, "deviceIdentityUUID", "")
ORVANE_SETTING(deviceIdentityMachine, Text, "deviceIdentityMachine", "")

// The library window: its frame, the sidebar, the preview pane and the Info
// sidebar beside the file views, with the preview pane's height and the Info
// sidebar's width in points. The settings window keeps a frame of its own. A
// store that holds the desktop's "ignore saved state" keeps both frames unread.
ORVANE_STORED(libraryWindowFrame, Bytes, "libraryWindowGeometry")
ORVANE_STORED(settingsWindowFrame, Bytes, "orvane.settings.frame")
ORVANE_SETTING(ignoreSavedFrames, bool, "ApplePersistenceIgnoreState", false)
ORVANE_SETTING(showSidebar, bool, "showSidebar", true)
ORVANE_SETTING(showPreviewPane, bool, "showPreviewPane", true)
ORVANE_SETTING(showInfoSidebar, bool, "showInfoSidebar", true)
ORVANE_SETTING(previewPaneHeight, double, "previewPaneHeight", 300)
ORVANE_SETTING(infoSidebarWidth, double, "infoSidebarWidth", 300)
// The Overview's cards, in order, with their sizes (its encoding; empty: the default board).
ORVANE_SETTING(overviewLayout, Text, "overviewLayout", "")
// The first-run tour was finished, and the defaults of a new install were applied.
ORVANE_SETTING(onboardingCompleted, bool, "hasCompletedOnboarding", false)
ORVANE_SETTING(appliedInstallDefaults, bool, "appliedInstallDefaults", false)

// The file views. The list's alternate rows striped.
ORVANE_SETTING(alternatingListRows, bool, "alternatingListRows", true)
// How files are shown: "details", "icons", "columns" or "gallery".
ORVANE_SETTING(displayMode, Text, "displayMode", "details")
// The side of an icon in the icon view, in pixels, and the side it starts at
// on each launch (the settings write both when the user picks a default).
ORVANE_RANGED(iconViewSize, "iconViewSize", 64, 40, 128)
ORVANE_RANGED(defaultIconViewSize, "defaultIconViewSize", 64, 40, 128)
// The view options: Cairns listed before files in a Cairn's contents, dates
// told relative to today, names in a fixed-width font, icons drawn from the
// files' contents (only a stored false turns them off), a line of facts under
// each icon, the text size of each display mode in points, and the list's
// columns (their encoding). Older versions kept one switch for small list text.
ORVANE_SETTING(cairnsAboveFiles, bool, "viewOptions.cairnsAboveFiles", false)
ORVANE_SETTING(relativeDates, bool, "viewOptions.relativeDates", false)
ORVANE_SETTING(monospaceNames, bool, "viewOptions.monospace", false)
ORVANE_SETTING(iconPreviews, bool, "viewOptions.iconPreviews", true)
ORVANE_SETTING(iconItemInfo, bool, "viewOptions.iconItemInfo", false)
ORVANE_FAMILY(textSize, "viewOptions.textSize.", std::int64_t, 11)
ORVANE_STORED(listColumns, Bytes, "recordTableColumns.v1")
ORVANE_SETTING(smallListText, bool, "smallListText", false)

// "system" follows the desktop; "light" and "dark" fix the appearance.
ORVANE_SETTING(appearanceMode, Text, "appearanceMode", "system")
// The font family of plain-text and Markdown previews (empty: the system
// font) and its size in points.
ORVANE_SETTING(previewFontName, Text, "previewFontName", "")
ORVANE_RANGED(previewFontSize, "previewFontSize", 13, 8, 48)
// The preview pane's zoom in percent, and paged previews two pages side by side.
ORVANE_RANGED(previewZoom, "previewZoom", 100, 10, 200)
ORVANE_SETTING(previewTwoUp, bool, "previewTwoUp", false)
// Comic-book pages are read by OCR.
ORVANE_SETTING(ocrComicPages, bool, "ocrComicPages", false)
// The next launch starts from a clean install.
ORVANE_SETTING(pendingFactoryReset, bool, "pendingFactoryReset", false)

// The sidebar: which sections and built-in rows it shows, the order of its
// sections (ids joined by ","), its icon and text size ("small", "medium",
// "large"; older versions kept one switch for small icons), its icon colour
// ("automatic", a preset id or "custom" with a hex colour) and whether rows
// carry count badges.
ORVANE_SETTING(sidebarShowFavorites, bool, "sidebarShowFavorites", true)
ORVANE_SETTING(sidebarShowCairns, bool, "sidebarShowCairns", true)
ORVANE_SETTING(sidebarShowTags, bool, "sidebarShowTags", true)
ORVANE_SETTING(sidebarShowAllFiles, bool, "sidebarShowAllFiles", true)
ORVANE_SETTING(sidebarShowRecentlyAdded, bool, "sidebarShowRecentlyAdded", true)
ORVANE_SETTING(sidebarShowRecentlyModified, bool, "sidebarShowRecentlyModified", true)
ORVANE_SETTING(sidebarShowUntagged, bool, "sidebarShowUntagged", true)
ORVANE_SETTING(sidebarSectionOrder, Text, "sidebarSectionOrder", "favorites,cairns,tags,search")
ORVANE_SETTING(sidebarTextSize, Text, "sidebarTextSize", "medium")
ORVANE_SETTING(sidebarSmallIcons, bool, "sidebarSmallIcons", false)
ORVANE_SETTING(sidebarIconColor, Text, "sidebarIconColor", "automatic")
ORVANE_SETTING(sidebarIconColorCustom, Text, "sidebarIconColorCustom", "")
ORVANE_SETTING(showSidebarCounts, bool, "showSidebarCounts", true)

// The drop shelf's global shortcut: the key's positional code (11 is B), the
// modifier mask (control 4096, option 2048, shift 512, command 256) and the
// label kept for showing it (signs "⌃⌥⇧⌘" before the key).
ORVANE_SETTING(dropzoneKeyCode, std::int64_t, "dropzoneKeyCode", 11)
ORVANE_SETTING(dropzoneModifiers, std::int64_t, "dropzoneModifiers", 6144)
ORVANE_SETTING(dropzoneKeyLabel, Text, "dropzoneKeyLabel", "⌃⌥B")
// How the library syncs between the user's machines: "off", "icloud" or
// "folder", with one switch mirroring each method for the engines.
ORVANE_SETTING(syncMethod, Text, "syncMethod", "off")
ORVANE_SETTING(syncViaCloud, bool, "syncLibraryViaICloud", false)
ORVANE_SETTING(syncViaFolder, bool, "syncLibraryViaFolder", false)
// The folder another program keeps equal between the machines; empty: none chosen.
ORVANE_SETTING(syncFolderPath, Text, "syncLibraryFolderPath", "")
// What the last sync read of the shared changes (where, and how far), and
// when this machine last published its organising, in seconds since 1970.
ORVANE_SETTING(librarySyncState, Text, "librarySyncState", "")
ORVANE_SETTING(syncOrgPublishedAt, double, "syncOrgPublishedAt", 0)
