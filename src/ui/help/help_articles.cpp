// The text of the built-in help. Every key an article names is written as the
// menus write it, and every combination is one a menu command carries (or the
// drop shelf's own shortcut): a test holds the two together.
#include "ui/help/help_library.h"

namespace orvane {

namespace {

using Kind = HelpBlock::Kind;
using Rows = std::vector<std::pair<std::string, std::string>>;

// The helpers fill HelpBlock by position: kind, text, list items, key rows. A heading uses only
// the text slot, and the two empty braces leave both vectors empty. Reordering HelpBlock's members
// therefore means revisiting all six helpers. The string arrives by value and is moved on, so its
// characters are not copied a second time here.
HelpBlock heading(std::string text) { return {Kind::heading, std::move(text), {}, {}}; }
// The text is stored exactly as written, marks included: `**Inbox**` keeps its four asterisks, and
// nothing here parses them. Backticks enclose more than keys. Search syntax such as `+word`, the
// file name `.hidden` and the folder path of the index use them too, so code that looks for key
// names in the text can't take each backticked run as one.
HelpBlock paragraph(std::string text) { return {Kind::paragraph, std::move(text), {}, {}}; }
// Commas alone separate the items. Adjacent string literals join without a space, so an item that
// runs over two source lines needs its own blank before the break. A comma left out between two
// items still compiles and turns them into one bullet.
HelpBlock bullets(std::vector<std::string> items) { return {Kind::bullets, {}, std::move(items), {}}; }
// Carries the same payload as bullets(), and only the kind tells the two apart. The items hold no
// numbers in their text, so their position in the vector is the sole record of the order. Moving
// an item changes the instructions the reader follows.
HelpBlock steps(std::vector<std::string> items) { return {Kind::steps, {}, std::move(items), {}}; }
// Fills the same slot as paragraph(), so turning a tip into a paragraph, or back, changes nothing
// but the kind. An article without a tip has no such block at all, not an empty one.
HelpBlock tip(std::string text) { return {Kind::tip, std::move(text), {}, {}}; }
// In each pair the key comes first and its effect second, as in {"F2", "Rename the selection"}.
// Both halves are strings, so a swapped pair compiles without complaint. The text and item slots
// stay empty, which is why a title for the rows has to be a separate heading() block placed before
// them.
HelpBlock shortcuts(Rows rows) { return {Kind::shortcuts, {}, {}, std::move(rows)}; }

// Builds the whole table by appending one article at a time, so the order of the calls is the
// order of the result. The six values of an article are a short identifier, the title, an icon
// name, the category, a list of words and the blocks. The first four are all strings, so swapping
// two of them compiles. The identifiers differ across all 27 articles, but nothing here would
// reject a duplicate.
std::vector<HelpArticle> makeArticles() {
    // The vector grows as articles are added and may relocate them, which does no harm because no
    // reference to an element is kept between calls. Elements of a braced list are const, so the
    // blocks are copied out of it rather than moved. That cost is paid once, since articles()
    // keeps the finished table.
    std::vector<HelpArticle> a;

    // Being pushed first makes this element 0 of the table. Its promises return in other articles:
    // pointers instead of copies in "adding-files", "removing" and "privacy", and the uses of the
    // network in "privacy" and "models". A change in what the program sends or stores has to reach
    // all of them. The first list below shows the literal rule at work: several source strings,
    // but three commas and so three bullets.
    a.push_back({"welcome", "Welcome to Orvane", "help-about-symbolic", "Welcome",
                 {"intro", "about", "start", "what is", "overview", "getting started"},
                 {
                     paragraph("Orvane is a private librarian for the files you already have. It never takes custody "
                               "of them: it remembers where each file lives, reads what is inside, and finds it again "
                               "by what it *means*, not only by the words you remember."),
                     heading("The one thing to understand"),
                     paragraph("Orvane keeps **pointers** to your files, never copies. Removing a file from Orvane "
                               "leaves the file itself exactly where it was, untouched."),
                     bullets({
                         "**Add** files and folders by dragging them onto the window or with File ▸ Add Files and "
                         "Folders… (`Ctrl+Shift+A`).",
                         "**Search** in plain language — describe what you are looking for and Orvane reads inside "
                         "documents, PDFs and the text in pictures.",
                         "**Organise** with Cairns, Tags and Favorites without moving a single file on disk.",
                     }),
                     tip("Everything happens on this computer. Orvane uses the network only to download the models "
                         "you ask for and, when an update feed is set, to check for updates. With sync turned on, the "
                         "text and search data of your documents are copied into the sync folder you chose."),
                 }});

    // Shares the words "overview" and "start" with the "welcome" article, so a lookup by either
    // word has two candidates. The stat cards are listed by name, six in all from files to index
    // health, and that sentence has to change with the page. `Ctrl+0` is repeated in the
    // "shortcuts" article.
    a.push_back({"library-overview", "The Library Overview", "go-home-symbolic", "Welcome",
                 {"overview", "home", "dashboard", "start", "honeycomb", "stats", "recently added"},
                 {
                     paragraph("The Overview is Orvane's home screen, the honeycomb page you see when the library "
                               "opens. It shows the whole library at a glance."),
                     bullets({
                         "The headline count of your files.",
                         "A search box: type and press `Return` to search the whole library.",
                         "Stat cards for files, Cairns, Tags, the Inbox, the index size and the index health; each "
                         "one jumps to its part of the library.",
                         "**Recently Added**, the files that joined last.",
                     }),
                     heading("Getting back home"),
                     paragraph("Choose **Overview** at the top of the sidebar, View ▸ Overview, or press `Ctrl+0`."),
                 }});

    // The destination depends on the sidebar. With a Cairn selected, added files join it, and with
    // none selected they go to the Inbox. A folder keeps its shape: "Trips" holding a sub-folder
    // "Rome" becomes a Cairn with a nested Cairn inside. The "drop-shelf" article gives the shelf
    // a rule of its own, with loose files landing in the Inbox, so the two texts should not be
    // merged.
    a.push_back({"adding-files", "Adding Files and Folders", "folder-new-symbolic", "Adding Files",
                 {"import", "add", "drag", "drop", "folder", "onboard"},
                 {
                     paragraph("Adding a file tells Orvane where it is. Your files never move: they stay in their "
                               "folders, and Orvane reads them where they are."),
                     heading("Ways to add"),
                     bullets({
                         "Drag files or folders onto the window; a honey-gold glow shows where a drop will land.",
                         "Choose File ▸ Add Files and Folders… or press `Ctrl+Shift+A`.",
                         "Copy files in your file manager and paste them into the library with `Ctrl+V`.",
                         "Use the drop shelf or the Orvane icon in the panel's status area.",
                     }),
                     heading("Where what you add ends up"),
                     paragraph("Files you add join the Cairn that is selected in the sidebar; with no Cairn selected "
                               "they go to the **Inbox**."),
                     paragraph("A folder brings in every file inside it and mirrors its sub-folders as nested Cairns, "
                               "so its shape is kept."),
                     tip("Orvane reads the contents in the background, including the text inside images, so a file "
                         "becomes searchable a little after it appears."),
                 }});

    // `Ctrl+Alt+B` stands here twice and once more in the "shortcuts" article. All three are fixed
    // text, and the tip points to the setting where the user can choose another combination. The
    // `Ctrl`, `Alt` and `Super` in that tip are bare modifiers, not combinations. The title holds
    // a plain ampersand, as several others do, so a Qt control that reads "&" as a mnemonic mark
    // needs it doubled.
    a.push_back({"drop-shelf", "The Drop Shelf & Menu Bar", "send-to-symbolic", "Adding Files",
                 {"shelf", "menu bar", "dropzone", "hotkey", "shortcut", "hexagon", "quick add"},
                 {
                     paragraph("You don't need the library window open to add something. The drop shelf and the "
                               "Orvane icon in the panel take files from any application."),
                     heading("The drop shelf"),
                     paragraph("Press `Ctrl+Alt+B` anywhere to summon a floating shelf near the pointer. Files and "
                               "links dropped on it land in the Inbox; a folder becomes a Cairn of its own. `Esc` or "
                               "the close button dismisses it."),
                     steps({
                         "Press `Ctrl+Alt+B` while you work in any application.",
                         "Drag files, folders or links onto the shelf.",
                         "The shelf confirms what it took and tidies itself away.",
                     }),
                     heading("The menu-bar icon"),
                     paragraph("The hexagon in the panel's status area is another drop target. Clicking it opens the "
                               "library, and its menu offers **Show Drop Shelf**."),
                     tip("Change the shortcut in Settings ▸ General ▸ Drop shelf shortcut. It must include `Ctrl`, `Alt` "
                         "or `Super`. It works on X11 desktops; under Wayland the settings say it is unavailable."),
                 }});

    // Describes two stages that must stay apart. A recording is listed and found by name at once,
    // while its speech becomes searchable only after transcription, which is off by default and
    // waits for the documents. With the setting off, a talk can be found by its file name but not
    // by what was said in it. "privacy" repeats the opt-in, and "models" says that the speech
    // model comes with the program.
    a.push_back({"audio-video", "Audio & Video", "audio-input-microphone-symbolic", "Adding Files",
                 {"audio", "video", "transcribe", "transcript", "speech", "recording", "podcast", "spoken", "movie"},
                 {
                     paragraph("Recordings become searchable too: Orvane transcribes the speech in them and, for "
                               "video, reads the text that appears on screen."),
                     heading("Turning it on"),
                     paragraph("Transcription is off until you turn on **Index audio & video** in Settings ▸ Index. "
                               "Speech is recognised on this computer; English recordings are understood."),
                     heading("How it behaves"),
                     bullets({
                         "Recordings join the library at once, searchable by name straight away.",
                         "They are transcribed afterwards, a few at a time, once your documents have been read.",
                         "The transcript is searched like any document's text.",
                     }),
                     heading("When there's nothing to hear"),
                     paragraph("Silent or damaged recordings are listed under Library health in Settings ▸ Index, "
                               "each with the reason."),
                 }});

    // Here the program creates a file itself, in its own folder, whereas an added file stays where
    // the user keeps it. The tip rests on that: the saved file does not depend on the title of the
    // page. Where a link ends up follows the rules told in "adding-files" and "drop-shelf", so a
    // change there touches the second paragraph too.
    a.push_back({"web-links", "Saving Web Links", "insert-link-symbolic", "Adding Files",
                 {"url", "link", "web", "browser", "safari", "chrome", "webloc", "bookmark"},
                 {
                     paragraph("Drag a link from your web browser onto the window or the drop shelf, and Orvane saves "
                               "it as a small web-link file. The Preview pane shows the page live, and its text is "
                               "searchable like any document."),
                     paragraph("Links live in the Inbox or in the selected Cairn, exactly like files."),
                     tip("A saved link is a file of its own in Orvane's folder, so it survives the page changing its "
                         "title."),
                 }});

    // Keeps two layers apart: matches on words work without a download, while matches on meaning
    // need the optional model, come after the word matches and carry the ≈ mark. The steering
    // marks are filters and combine. For example, +lease -draft keeps files with "lease" in the
    // text or the name and drops those that contain "draft", without changing how the rest are
    // ranked. Results start at two characters, so "l" shows nothing yet and "le" does. The escaped
    // quotes put plain double quotes inside the backticks.
    a.push_back({"search", "Searching by Meaning", "edit-find-symbolic", "Finding Things",
                 {"search", "find", "semantic", "meaning", "query", "ocr", "content"},
                 {
                     paragraph("Orvane searches inside your files: type words from what you want and it finds every "
                               "file that holds them, in any of their forms."),
                     paragraph("With the optional search model (**Improve…** in Settings ▸ Index) it also searches by "
                               "meaning: describe what you want in your own words and it finds the files that are "
                               "about it, even when they use different words."),
                     heading("How to search"),
                     steps({
                         "Click the search field in the toolbar, or press `Ctrl+F`.",
                         "Type what you are looking for — results appear as you type, from two characters on.",
                         "Select a result to preview it, or press `Return` to open it.",
                     }),
                     heading("What makes it different"),
                     bullets({
                         "The full text of your documents is searched, not only their names.",
                         "Text recognised in images and scans is searched too.",
                         "Rare, literal terms such as a reference number get a precision boost.",
                     }),
                     heading("Search scope"),
                     paragraph("A search looks inside what is selected in the sidebar: a Cairn, a tag or a smart "
                               "folder. Choose **All Files** to search everything."),
                     heading("Why did this match?"),
                     paragraph("Hover over a result's title to see the passage that matched, with your terms "
                               "highlighted. In the Preview pane the match navigator steps through the hits."),
                     heading("Words, or meaning"),
                     paragraph("Results that contain your words come first. With the search model, results related "
                               "only by meaning follow and carry a small **≈** mark; the status bar counts both kinds."),
                     heading("Steering a search"),
                     bullets({
                         "`\"a quoted phrase\"` requires that exact phrase.",
                         "`+word` requires the word, in the text or the name.",
                         "`-word` leaves out files that contain it.",
                     }),
                     paragraph("All three act as filters on the same ranking, so the best matches stay on top."),
                 }});

    // The size and name of the standard model appear here and again in "models", so both texts
    // have to change together, while the range for the larger engine is given only here. The order
    // of consent is part of the promise: size, free space and memory fit are shown first, and the
    // download starts only after a yes. `Ctrl+Shift+B` both opens and closes the panel, so the
    // text calls it one command.
    a.push_back({"ask-orvane", "Ask Orvane", "chat-message-new-symbolic", "Finding Things",
                 {"ask", "question", "answer", "chat", "assistant", "sources", "conversation", "model"},
                 {
                     paragraph("Ask Orvane answers questions from your own files and lists the documents it drew on, "
                               "so you can check every answer."),
                     heading("Opening it"),
                     paragraph("Click the Orvane button in the bottom-right corner, or choose View ▸ Ask Orvane "
                               "(`Ctrl+Shift+B`). The same command closes it again."),
                     heading("Asking about one thing"),
                     paragraph("Narrow a question to a file, a Cairn, a tag or a selection with **Ask Orvane about "
                               "this** in its menu, or drop files onto the panel."),
                     heading("Following up"),
                     paragraph("A follow-up question keeps the conversation going. Past conversations stay in the "
                               "history at the top of the panel."),
                     heading("Where the answers come from"),
                     bullets({
                         "Answers come only from your files, never from the web.",
                         "The line above the sources says how much was read.",
                         "A question your files don't cover is answered as such, not guessed.",
                         "The model runs on this computer; your question never leaves it.",
                     }),
                     heading("Fast or big"),
                     paragraph("Two engines answer, each with a model of its own: **Fast** uses the small standard "
                               "model (Qwen3 1.7B, about 1 GB) and reads a shorter selection of your files; **Big** "
                               "uses a larger model you choose in the engine menu (about 2 GB to 18 GB; the right size "
                               "for your memory is recommended) and reads more of them. Each downloads once, and only "
                               "after you have seen its size, the free space on the disk and whether it fits this "
                               "computer's memory, and said yes. Downloads are managed in Settings ▸ Ask Orvane."),
                     tip("Ask about what is *in* your files — \"what did the lease say about breaking early?\" — "
                         "rather than where they are."),
                 }});

    // Promises an ordering and not a filter: the library is sorted by resemblance until the bar is
    // cleared. The tip limits the claim to colour and shape. Two scans of the same form should
    // come out close, but the text doesn't say that the program knows what a picture shows, and a
    // rewording should not suggest it.
    a.push_back({"find-similar", "Finding Similar Images", "insert-image-symbolic", "Finding Things",
                 {"similar", "images", "photos", "visual", "look alike", "find similar", "picture"},
                 {
                     paragraph("Right-click an image ▸ **Find Similar Images** and Orvane sorts the library by visual "
                               "resemblance, worked out on this computer."),
                     paragraph("A slim bar above the file list shows that you are looking at similarity results; "
                               "clearing it returns you to browsing."),
                     tip("It compares colour and shape, so it finds other shots of the same scene or other pages of "
                         "the same scanned form."),
                 }});

    // The choice between Any and All decides what a folder shows. With the rules "kind is PDF" and
    // "tag is tax", a tagged photo appears under Any but not under All. Membership follows from
    // the rules, so a file leaves by itself when it stops matching. The built-in names in the tip
    // are also used elsewhere: "library-overview" speaks of Recently Added and "tags" of Untagged.
    a.push_back({"smart-folders", "Smart Folders", "system-search-symbolic", "Finding Things",
                 {"smart folder", "saved search", "rules", "criteria", "any", "all", "filter"},
                 {
                     paragraph("A Smart Folder is a saved set of rules. It is always up to date and moves nothing: "
                               "files simply show in it while they match."),
                     heading("Create one"),
                     steps({
                         "Choose File ▸ New Smart Folder… or press `Ctrl+Shift+S`.",
                         "Add rules: kind, dates (including *in the last N days*), tags or name.",
                         "Choose whether files must match **Any** or **All** of the rules, and save.",
                     }),
                     paragraph("Smart folders are listed under Search in the sidebar."),
                     tip("Recently Added, Recently Modified and Untagged are built-in smart folders."),
                 }});

    // The Inbox is defined by absence: it holds the files that are in no Cairn. A file in two
    // Cairns that is taken out of one stays out of the Inbox, and when it is taken out of the
    // second it shows there. The sidebar lists top-level Cairns only, so the text has to say where
    // nested ones are found, and dragging one to the sidebar changes its level. Bait Cairn is
    // quoted as the name a new library shows.
    a.push_back({"cairns", "Cairns", "view-app-grid-symbolic", "Organizing",
                 {"cairn", "collection", "group", "folder", "nested", "inbox", "organize", "bait cairn", "starter"},
                 {
                     paragraph("A Cairn is a collection. One file may sit in many Cairns without ever being copied."),
                     paragraph("A new library starts with one empty Cairn called **Bait Cairn**, ready for your first "
                               "files."),
                     heading("Working with Cairns"),
                     bullets({
                         "**Create**: File ▸ New Cairn (`Ctrl+Shift+N`) or the + button below the sidebar.",
                         "**Fill**: drag files onto a Cairn, or add files while it is selected.",
                         "**Rename**: right-click ▸ Rename, or press `F2`.",
                         "**Reorder**: drag Cairns in the sidebar.",
                     }),
                     heading("Nested Cairns"),
                     paragraph("The sidebar lists only top-level Cairns. Nested ones appear as items in the file list "
                               "and open on double-click."),
                     paragraph("With a Cairn open, File ▸ New Nested Cairn (`Ctrl+Alt+N`) creates one inside it. "
                               "Dragging a nested Cairn to the sidebar makes it top-level."),
                     heading("The Inbox"),
                     paragraph("The Inbox at the top of the sidebar holds every file that is in no Cairn."),
                     tip("Deleting a Cairn never deletes files: they stay in the library and on disk."),
                 }});

    // The sidebar section hides while there are no tags, so the first bullet sends the reader to
    // the File menu, a way that also works for the very first tag. The word list has the American
    // "color" while the text writes "colour", which means that both spellings occur in the
    // article.
    a.push_back({"tags", "Tags", "bookmark-new-symbolic", "Organizing",
                 {"tag", "label", "color", "keyword", "classify"},
                 {
                     paragraph("Tags are coloured labels you can put on any file, as many as you like."),
                     bullets({
                         "**Create**: File ▸ New Tag (`Ctrl+Shift+T`), then type its name in place.",
                         "**Apply**: right-click files ▸ Tags, or drag files onto a tag.",
                         "**Colour**: right-click a tag and pick a colour.",
                     }),
                     paragraph("The Untagged smart folder finds the files without any tag."),
                     tip("The Tags section of the sidebar hides itself while there are no tags."),
                 }});

    // Two promises carry this text: nothing changes before Apply, and a single undo takes back
    // everything one Apply did. Where new Cairns go depends on the starting point, nested when it
    // was a Cairn and top-level when it was a selection. The limit of 200 files is written out as
    // text, so it does not follow a changed limit in the program. The word list has both
    // "organize" and "organise".
    a.push_back({"suggest-organize", "Suggest Tags & Group into Cairns", "selection-mode-symbolic", "Organizing",
                 {"suggest", "ai", "auto", "tag", "cairn", "group", "organize", "organise"},
                 {
                     paragraph("**Suggest Tags…** and **Group into Cairns…** propose organisation for you with the "
                               "model on this computer. Nothing changes before you press Apply, and one `Ctrl+Z` "
                               "undoes everything an Apply did."),
                     steps({
                         "Choose some files, or a Cairn.",
                         "Review the sheet: the reason stands beside each proposal.",
                         "Untick or rename what you don't want, then press **Apply**.",
                     }),
                     bullets({
                         "Existing tags are reused; invented ones are marked **NEW**.",
                         "Proposals made from a Cairn nest inside it; from a selection they are top-level.",
                         "Files the model declines to read are left out, and the sheet says so.",
                     }),
                     tip("Up to 200 files at a time. Suggestions are best once Orvane has finished reading your "
                         "library."),
                 }});

    // Names of controls keep the American spelling, as in Favorites and Add to Favorites, while
    // the running text writes "favourite". Changing a name to suit the prose would part it from
    // what the reader sees on screen. The second paragraph separates two effects: a pinned file is
    // selected and previewed, whereas a pinned Cairn or tag opens.
    a.push_back({"favorites", "Favorites", "star-new-symbolic", "Organizing",
                 {"favorite", "pin", "bookmark", "shortcut", "quick access"},
                 {
                     paragraph("Pin Cairns, tags, smart folders and single files to **Favorites** at the top of the "
                               "sidebar with Add to Favorites. Drag them to reorder, and use Remove from Favorites to "
                               "unpin."),
                     paragraph("A favourite file is selected and previewed; a favourite Cairn or tag opens its "
                               "contents."),
                 }});

    // The four view keys have a row each here but share one row in the "shortcuts" article, joined
    // by " / ", so a changed key has to be edited in both forms. In `Ctrl+-` the last character is
    // the key itself, which means that splitting a combination at a hyphen would lose it. The
    // `Ctrl` before "-click" in the tip belongs to a mouse gesture and is not a menu command.
    a.push_back({"views", "Views & Layout", "view-grid-symbolic", "Viewing",
                 {"view", "icons", "list", "columns", "gallery", "layout", "size"},
                 {
                     paragraph("Show your files in four ways, from the View menu or with these keys:"),
                     shortcuts({
                         {"Ctrl+1", "Icons — a visual grid"},
                         {"Ctrl+2", "List — sortable columns of detail"},
                         {"Ctrl+3", "Columns — drill through Cairns, as a file manager does"},
                         {"Ctrl+4", "Gallery — a big preview with a thumbnail strip"},
                     }),
                     heading("Icon size"),
                     paragraph("`Ctrl+=` and `Ctrl+-` make icons bigger and smaller. The starting icon size is set in "
                               "Settings ▸ Appearance."),
                     heading("List columns"),
                     paragraph("In List view a column heading sorts by that column, and a right-click on the heading "
                               "row chooses the columns. The File Name column always shows the name on disk."),
                     heading("The window, your way"),
                     paragraph("View ▸ Show Sidebar (`F9`) and View ▸ Show Info Pane (`Ctrl+Shift+I`) show and hide "
                               "the panes beside the files."),
                     paragraph("Settings ▸ Appearance also offers smaller list text and alternating row colours."),
                     tip("Drag across empty space to lasso several files, and `Ctrl`-click to add or remove one file "
                         "from the selection."),
                 }});

    // Keeps two ways of looking apart: `Ctrl+Shift+P` shows the pane beside the list, and `Space`
    // opens a separate window. The arrow keys turn pages here, while the "shortcuts" article gives
    // them to the selection in the list, so neither sentence should be widened to cover both. The
    // text recognised in pictures is the same feature that "search" and "adding-files" rely on.
    a.push_back({"preview-pane", "The Preview Pane", "sidebar-show-right-symbolic", "Viewing",
                 {"preview", "quick look", "zoom", "pdf", "two page", "read"},
                 {
                     paragraph("The Preview pane (`Ctrl+Shift+P`) shows the selected file beside the list."),
                     bullets({
                         "Zoom with the slider, or type a percentage.",
                         "PDFs and long documents show as one page or a two-page spread; page with the on-screen "
                         "arrows or the left and right arrow keys.",
                         "Your search terms are highlighted in the text.",
                     }),
                     heading("Live Text on images"),
                     paragraph("Text in pictures is recognised, so you can select it and copy it straight off a "
                               "screenshot, a sign or a receipt. QR codes and barcodes are read too."),
                     paragraph("Press `Space` for a quick look at the selected file in a window of its own."),
                 }});

    // Comparison begins at two files and ends at three. Highlighting skips the rows that are bound
    // to differ: for two documents of 4 and 9 pages the page count stands out, but their file
    // names do not. Without that exception, each comparison would mark rows that tell the reader
    // nothing. "notes" and "renaming" send the reader to this same pane, so its name has to match
    // in all of them.
    a.push_back({"info-pane", "The Info Pane & Comparing Files", "dialog-information-symbolic", "Viewing",
                 {"info", "metadata", "inspector", "compare", "comparison", "details", "exif", "mediainfo"},
                 {
                     paragraph("The Info pane (`Ctrl+Shift+I`) shows the essentials of the selected file and its "
                               "technical metadata, in sections."),
                     paragraph("Pictures show their camera details, recordings their tracks and formats, documents "
                               "their pages and authors."),
                     heading("Comparing files"),
                     paragraph("Select two or three files and the pane shows them side by side in columns, "
                               "highlighting values that differ — except rows that always differ, such as the file's "
                               "own name."),
                 }});

    // A display name lies over the name on disk and never replaces it. If report.pdf is renamed to
    // Lease.pdf, the list shows Lease.pdf, while the File Name column and the Info pane go on
    // showing report.pdf. Typing report.pdf again clears the display name instead of storing an
    // equal one. "views" makes the same statement about the File Name column, and "cairns" uses
    // `F2` for renaming Cairns.
    a.push_back({"renaming", "Renaming Files", "document-edit-symbolic", "Managing Files",
                 {"rename", "name", "display name", "disk", "edit name"},
                 {
                     paragraph("Renaming a file in Orvane gives it a display name. The name on disk stays as it is, "
                               "so nothing else that uses the file is disturbed."),
                     steps({
                         "Select the file and press `F2`, or right-click ▸ Rename.",
                         "Type the new name; only the base name is selected, so the extension stays.",
                         "Press `Return` to keep it, or `Esc` to cancel.",
                     }),
                     paragraph("The File Name column and the Info pane still show the name on disk. Renaming a file "
                               "back to its disk name clears the display name."),
                     tip("Renames can be undone with `Ctrl+Z`, and they survive the file being moved or renamed in "
                         "your file manager."),
                 }});

    // Notes on files travel by one route and not by the other: "backup-organizing" counts them
    // among the things a backup saves, while sync leaves them on this computer. The "sync" article
    // does carry the notes of Cairns, so wording about notes has to say which kind is meant.
    a.push_back({"notes", "Notes", "insert-text-symbolic", "Managing Files",
                 {"note", "notes", "annotate", "comment", "memo", "remember", "why"},
                 {
                     paragraph("Every file can carry a private note: why you kept it, what to do with it, who sent "
                               "it."),
                     heading("Writing a note"),
                     paragraph("Type into the **Add a note…** field of the Info pane. The note is saved as you type, "
                               "and there is no length limit."),
                     heading("Notes are searchable"),
                     paragraph("Searches look inside notes too, and the Notes column of the List view shows them."),
                     tip("Notes live in Orvane's index, not in the file, so the file itself never changes. They "
                         "stay on this computer: sync between computers does not carry them."),
                 }});

    // Four states are easy to confuse, and each has its own sign. A removed file is no longer
    // tracked, a missing one shows in red italics, one on an unplugged drive has a drive badge,
    // and one in the Trash has a red trash badge. Only the first comes from the remove command,
    // and its undo also restores tags, Cairn memberships and search data. The tip about deleting
    // depends on the feature described in "linked-cairns".
    a.push_back({"removing", "Removing Files", "list-remove-symbolic", "Managing Files",
                 {"remove", "delete", "undo", "missing", "recover", "badge", "trash"},
                 {
                     paragraph("Orvane keeps track of files without owning them, so removing one from Orvane and "
                               "deleting it are different things."),
                     heading("Remove from Orvane"),
                     paragraph("File ▸ Remove from Orvane (`Del`) stops tracking the file without touching it. It "
                               "can be undone with `Ctrl+Z`, and the undo brings back its tags, Cairn memberships and "
                               "search data."),
                     tip("Deleting the file itself is possible only with Linked Cairns turned on."),
                     heading("Missing files"),
                     paragraph("A file Orvane can no longer reach is shown in red italics. When it comes back, it "
                               "revives by itself."),
                     heading("Files on external drives"),
                     paragraph("Files on an unplugged drive stay browsable and searchable, marked with a "
                               "disconnected-drive badge."),
                     heading("Files in the Trash"),
                     paragraph("A file that lies in the Trash carries a red trash badge, and its preview says **In "
                               "Trash**."),
                 }});

    // Everything here depends on one setting that is off by default, and two other texts repeat
    // the condition: the tip in "removing" and the "(Linked Cairns only)" row in "shortcuts". The
    // closing tip speaks of linking alone, since Move to Trash does act on the file itself. The
    // hexagon shows content and not connection: a linked but empty Cairn is an outline, and one
    // nested Cairn is enough to fill it. The word list runs over two lines but is a single list.
    a.push_back({"linked-cairns", "Linked Cairns", "view-pin-symbolic", "Advanced",
                 {"linked", "connected", "folder", "sync", "watch", "automatic", "advanced", "trash",
                  "delete original", "move to trash"},
                 {
                     paragraph("Linked Cairns are an advanced feature, off by default. Switch them on in Settings ▸ "
                               "Advanced."),
                     paragraph("With them on, an imported folder stays connected: its structure is mirrored as "
                               "Cairns, and new files that appear in it join automatically."),
                     bullets({
                         "A connected Cairn names its folder when you rest the pointer on it. Its hexagon is "
                         "filled, like any Cairn's, once it holds files or Cairns, and an outline while it is empty.",
                         "Right-click a connected Cairn for **Reveal Folder in File Manager** and **Disconnect from "
                         "Folder**.",
                         "Switching the feature off pauses the links and keeps their data.",
                     }),
                     heading("Move to Trash"),
                     paragraph("File ▸ Move to Trash (`Ctrl+Del`) sends the actual file to the desktop's Trash. It "
                               "can be undone with `Ctrl+Z`."),
                     paragraph("Move to Trash is hidden everywhere while Linked Cairns are off."),
                     tip("Linking only reads folders: Orvane never writes into them."),
                 }});

    // This article belongs to Viewing although it stands between two Advanced ones, so articles of
    // one category are not always neighbours. Code that groups them has to compare the category
    // and can't start a new group whenever it changes. Two kinds of file are covered: one hidden
    // by its leading dot, and one with an ordinary name listed in `.hidden`. Both are indexed, and
    // the switch affects only what is shown.
    a.push_back({"hidden-files", "Hidden Files", "view-conceal-symbolic", "Viewing",
                 {"hidden", "invisible", "dot files", "icon", "show hidden", "finder", "view options"},
                 {
                     paragraph("Files your file manager hides — names starting with a dot, and files named in their "
                               "folder's `.hidden` list — are indexed but not shown."),
                     paragraph("View ▸ Show Hidden Files (`Ctrl+H`) or the View Options popover shows them."),
                     tip("When you drag in hidden files, Orvane tells you how many were added and where to reveal "
                         "them."),
                 }});

    // Restoring replaces and doesn't merge: with five Cairns now and three in the backup, three
    // remain afterwards. That is why the text says that the backup is described before anything
    // changes. Files are matched by content and not by path, so the backup still fits after a move
    // or a rename. The list of what exists only in the index is the reason for the whole article
    // and has to grow with any new kind of user data.
    a.push_back({"backup-organizing", "Backing Up Your Organizing", "document-save-symbolic", "Advanced",
                 {"backup", "back up", "restore", "export", "import", "organizing", "new mac", "recover", "migrate"},
                 {
                     paragraph("Half of Orvane's index rebuilds itself: the searchable text comes from your files. "
                               "The other half — Cairns, tags, notes, display names, smart folders and favourites — "
                               "exists only in the index."),
                     heading("Making a backup"),
                     steps({
                         "Open Settings ▸ Index.",
                         "Click **Back Up…**.",
                         "Choose where to save the small backup file.",
                     }),
                     paragraph("Keep the backup somewhere safe, such as another drive."),
                     heading("Restoring"),
                     paragraph("**Restore…** describes the backup before it changes anything, then replaces your "
                               "current organising rather than merging with it."),
                     heading("Why it survives a reshuffle"),
                     paragraph("Files are identified by their contents, so a backup still fits after files were "
                               "moved, renamed, or copied to a new computer."),
                     tip("Back up before big changes, such as reorganising your folders."),
                 }});

    // The paragraph on what leaves this computer ends with "Nothing else is sent", so it must stay
    // complete. A new use of the network has to be added there, and also in the tip of "welcome".
    // Each entry keeps its condition: models when chosen, updates when a feed is set, organising
    // and document text when sync is on. The folder path is repeated in "models", and both places
    // have to name the same one.
    a.push_back({"privacy", "Privacy & How It Works", "security-high-symbolic", "Advanced",
                 {"privacy", "offline", "local", "security", "index", "how it works", "network"},
                 {
                     paragraph("Reading, indexing, searching and answering all happen on this computer."),
                     heading("What happens when you add a file"),
                     bullets({
                         "Orvane records where the file is; the file stays where it was.",
                         "It reads the text, recognises text in images and, when you turn it on, transcribes "
                         "speech.",
                         "It stores that text and its search data in the index. The index holds no copies of "
                         "your files.",
                     }),
                     paragraph("What leaves this computer: the models you choose to download, fetched from their "
                               "public model hub; the update check, only when an update feed is set; and, with sync "
                               "turned on, your organising, the text of your documents and their search data, which "
                               "Orvane copies into the sync folder you chose — and the program that keeps that folder "
                               "in step carries them to your other computers. Nothing else is sent."),
                     heading("What's worth backing up"),
                     paragraph("Your organising: Cairns, tags, notes and names. Back it up from Settings ▸ Index; the "
                               "rest rebuilds itself from your files."),
                     heading("Where the index lives"),
                     paragraph("In Orvane's folder in your data folder (`~/.local/share/Orvane`). You can move it to "
                               "any local disk from Settings ▸ Index, into a folder named Orvane at the place you "
                               "choose, but not into a cloud-synced or network folder."),
                     tip("Library health in Settings ▸ Index lists every file that is not fully searchable, grouped "
                         "by the reason."),
                 }});

    // Each computer writes only to its own folder and reads the others, so no two write to the
    // same place. The latest change wins item by item: if one computer renames a Cairn at 10:00
    // and another at 10:05, the second name stays, while a colour changed only on the first is
    // kept. Removal depends on who holds the file. One held only elsewhere also leaves its Cairns
    // and tags there, but one held here leaves only this computer's organising. Large deletions or
    // additions wait for Sync Now.
    a.push_back({"sync", "Syncing Between Computers", "emblem-synchronizing-symbolic", "Advanced",
                 {"sync", "syncing", "shared folder", "syncthing", "nextcloud", "other computer", "device", "devices"},
                 {
                     paragraph("With **Shared Folder** chosen in Settings ▸ Advanced ▸ Sync Settings…, each computer writes into a "
                               "folder of its own inside \"Orvane Library Sync\" of the folder you chose, and reads "
                               "the folders of the others. A program you already use (Syncthing, Nextcloud, a "
                               "network share) keeps that folder the same on every computer."),
                     heading("What is written there"),
                     bullets({
                         "Your organising: Cairns with their notes and colours, tags, smart folders, favourites, "
                         "display names, and which files sit in which Cairn or carry which tag.",
                         "The list of your files: name, size, kind and dates of each.",
                         "The text Orvane read from your documents and its search data, so your other computers "
                         "can search files they do not hold.",
                         "This computer's name, when it last synced, and what was deleted.",
                     }),
                     heading("What stays on this computer"),
                     paragraph("Your documents themselves, the notes on files, and the folders linked to Cairns."),
                     heading("When two computers change the same thing"),
                     paragraph("Each name, note, colour, place and tag comes from the computer that changed it "
                               "last; what one computer deleted stays deleted. When another computer would delete "
                               "most of your Cairns, or add far more Cairns, tags and smart folders than you have, "
                               "Orvane waits until you choose **Sync Now**."),
                     heading("Files on another computer"),
                     paragraph("A file only another computer holds is listed with that computer's name. Removing it "
                               "from Orvane here also takes it out of its Cairns and tags there; Orvane asks first, "
                               "and Undo puts it back on both."),
                     paragraph("Removing from Orvane (or moving to the Trash) a file this computer holds takes it out "
                               "of this computer's organising only: another computer that holds a copy keeps it in "
                               "its Cairns and tags."),
                     heading("When sync stops"),
                     paragraph("The status bar of the library window (or, while no files are listed, a line at "
                               "the foot of the window) says when sync cannot run or fails, with a link to Sync "
                               "Settings: the disk that holds the sync folder is full, the folder is not there (a "
                               "drive or share not connected), Orvane may not change it, or another computer's "
                               "files were passed by. Its tooltip and Sync Settings say what to do and where; once "
                               "mended, sync goes on at its next pass, or at once with **Sync Now**. When another "
                               "computer runs with this computer's sync ID (a copy of this computer's disk), Sync "
                               "Settings offers **Use a New ID**."),
                 }});

    // Separates what comes with the program from what is downloaded. The word model, speech
    // recognition and text recognition need no download, while the search model and both answering
    // engines do. The paragraphs about summaries form a sequence and lose their sense if
    // reordered: without a model the file's opening lines serve as its summary, and those
    // summaries are written again once a model is ready. The standard model's figures must agree
    // with "ask-orvane". The word list spans two source lines but is one list.
    a.push_back({"models", "The Models Orvane Uses", "computer-symbolic", "Advanced",
                 {"model", "models", "ai", "download", "downloads", "disk space", "apple intelligence", "qwen",
                  "speech", "transcription", "embedding", "search model", "offline", "size"},
                 {
                     paragraph("Orvane's models run on this computer. Here is which one does what, and where it "
                               "comes from."),
                     heading("Finding things"),
                     paragraph("Search starts with Orvane's built-in word model, which needs no download: it finds your "
                               "words in any of their forms."),
                     paragraph("A stronger multilingual search model of about 515 MB, which adds search by meaning, is "
                               "offered with **Improve…** in Settings ▸ Index. It downloads in the background only after you agree, and search "
                               "keeps working meanwhile."),
                     heading("Answering questions (Ask Orvane)"),
                     bullets({
                         "**Fast** uses the standard model, Qwen3 1.7B (about 1 GB), which also suggests tags and "
                         "Cairns and writes the library's summaries.",
                         "**Big** uses a larger optional model, chosen in the Ask panel and downloaded, paused, "
                         "resumed or deleted in Settings ▸ Ask Orvane.",
                         "Nothing downloads before you say yes; every file is checked against the model hub's "
                         "checksum as it arrives, and a download stops with a plain sentence when the disk fills.",
                         "A mirror of the model hub can be set in Settings ▸ Advanced ▸ Model Hub.",
                     }),
                     paragraph("Each is downloaded once from its public model hub and then works offline."),
                     heading("Reading your library once"),
                     paragraph("For questions about the whole library, Orvane writes a one-line summary of each "
                               "file, once."),
                     paragraph("The Ask panel shows how far it has got."),
                     paragraph("Without a model on this computer, the summary is taken from the file's opening "
                               "lines."),
                     paragraph("Once a model is ready, those summaries are written again, properly."),
                     heading("Audio and video"),
                     paragraph("Speech is recognised with a speech model that comes with Orvane, on this computer."),
                     heading("Pictures and scans"),
                     paragraph("Text in pictures and scans is read with built-in text recognition, on this computer."),
                     heading("Where they live"),
                     paragraph("Downloaded models live in Orvane's folder in your data folder "
                               "(`~/.local/share/Orvane`)."),
                     tip("Deleting a model in Settings ▸ Ask Orvane gives its disk space back at once."),
                 }});

    // Only headings and key rows are used here, and each heading names the group of rows that
    // follows it, so the two must move together. Most combinations also stand in the article on
    // their subject, and a changed key has to be changed in both. Some rows hold several keys
    // joined by " / ", and in "Ctrl+," the comma is the key itself. Rows such as "Arrow keys" name
    // keys in words, not as a combination. This is the last article and the only one in its
    // category.
    a.push_back({"shortcuts", "Keyboard Shortcuts", "input-keyboard-symbolic", "Reference",
                 {"shortcuts", "keys", "keyboard", "hotkeys", "commands", "reference"},
                 {
                     heading("Adding & searching"),
                     shortcuts({
                         {"Ctrl+Shift+A", "Add Files and Folders…"},
                         {"Ctrl+F", "Jump to the search field"},
                         {"Ctrl+Shift+B", "Ask Orvane about your files"},
                         {"Ctrl+Alt+B", "Show the drop shelf (system-wide)"},
                         {"Ctrl+V", "Paste files into the library"},
                         {"Ctrl+C", "Copy selected files"},
                     }),
                     heading("Creating"),
                     shortcuts({
                         {"Ctrl+Shift+N", "New Cairn"},
                         {"Ctrl+Shift+T", "New Tag"},
                         {"Ctrl+Shift+S", "New Smart Folder…"},
                     }),
                     heading("Files"),
                     shortcuts({
                         {"F2", "Rename the selection"},
                         {"Space", "Quick look"},
                         {"Ctrl+O", "Open in the default application"},
                         {"Ctrl+P", "Print"},
                         {"Del", "Remove from Orvane"},
                         {"Ctrl+Del", "Move to Trash (Linked Cairns only)"},
                         {"Ctrl+Z", "Undo"},
                     }),
                     heading("Views"),
                     shortcuts({
                         {"Ctrl+0", "The Library Overview (home)"},
                         {"Ctrl+1 / Ctrl+2 / Ctrl+3 / Ctrl+4", "Icons / List / Columns / Gallery"},
                         {"Ctrl+= / Ctrl+-", "Bigger / smaller icons"},
                         {"Ctrl+Shift+P", "Show or hide the Preview pane"},
                         {"Ctrl+Shift+I", "Show or hide the Info pane"},
                         {"F9", "Show or hide the sidebar"},
                     }),
                     heading("Navigation"),
                     shortcuts({
                         {"Tab", "Move from the sidebar into the file list"},
                         {"Arrow keys", "Move the selection"},
                         {"Ctrl+,", "Settings"},
                         {"F1", "This Help"},
                     }),
                 }});
    // The local vector is handed over without copying its articles, because returning it by name
    // lets the compiler build it in place or move it. The result holds 27 articles in the order of
    // the calls above.
    return a;
}

}  // namespace

// Gives callers the one shared table, read-only and by reference. Element 0 is "welcome" and
// element 26 is "shortcuts". The table is never changed after it has been built, so pointers,
// iterators and indexes into it stay valid while the program runs. A caller that wants another
// order or a filtered list has to make its own copy.
const std::vector<HelpArticle>& HelpLibrary::articles() {
    // Built on the first call and kept from then on. The language guarantees that threads arriving
    // together wait for a single construction, and that a construction ended by an exception is
    // tried again on the next call. Being local to the function, the table is also ready for code
    // that runs during static initialisation, whichever source file is initialised first.
    static const std::vector<HelpArticle> table = makeArticles();
    // A reference is valid here only because the table is static: without that keyword it would
    // dangle as soon as the function returned. The table is destroyed at program exit, so
    // destructors of other static objects should not count on it.
    return table;
}

}  // namespace orvane
