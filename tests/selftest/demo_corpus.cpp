/*
 * Writes a fixed set of household and business files below a given folder. One table pairs a
 * relative path with a text, and the path's extension decides how the text is used: as the words
 * of a PDF, ffmpeg's picture source, a picture's comment, the words of a recording, or the plain
 * content. PDFs come from QAFormats, while pictures, sound and video come from outside programs
 * run as child processes. A file that cannot be made does not stop the others; its path is handed
 * back to the caller.
 */
#include "demo_corpus.h"

#include "base/child_process.h"
#include "selftest/qa_formats.h"

#include <fstream>

namespace orvane::test {

namespace {

namespace fs = std::filesystem;

// Media makers are given this long.
constexpr double kToolSeconds = 120;

// The result keeps its dot and its case: "Home/Photos/Harbour Sketch.png" gives ".png", while
// ".PNG" would match none of the types compared below. A name without an extension gives an empty
// string.
std::string extension(const std::string& path) { return fs::path(path).extension().string(); }

// The parent folder has to exist, as a stream does not create folders. An existing file is
// replaced. If the file cannot be opened, the write does nothing and the stream's failed state
// becomes the false returned.
bool writeBytes(const fs::path& path, const std::string& bytes) {
    // Binary mode keeps line ends and the bytes of a PDF as they are on any platform. A PDF holds
    // byte offsets into itself, which changed line ends would put wrong.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The length is passed along with the data, so a zero byte inside a PDF does not end the
    // output early.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Runs one tool to its end and tells only whether it worked. A tool that is not installed, one
// that does not start and one that ends with an error all give the same false, so the caller
// cannot tell them apart. The arguments are taken by value and moved into the request.
bool run(const std::string& tool, std::vector<std::string> arguments) {
    const auto executable = findExecutable(tool);
    // A machine without the tool is an expected case: the file is reported as not made, and
    // nothing is thrown.
    if (!executable) return false;
    ChildProcessRequest request;
    request.executable = *executable;
    request.arguments = std::move(arguments);
    // The limit is set for each run, not for each file. A recording needs two runs, so it may take
    // up to 2 x 120 = 240 seconds.
    request.timeoutSeconds = kToolSeconds;
    const auto result = runChildProcess(request);
    // The exit code means something only for a program that has started, so both are asked for.
    return result.started && result.exitCode == 0;
}

// A short clip of one of ffmpeg's generated pictures.
bool writeVideo(const fs::path& path, const std::string& source) {
    // With "-f lavfi" the input is a description of a generated picture, not a file:
    // "testsrc2=size=640x360:rate=25" draws a test pattern of 640 by 360 at 25 frames a second.
    // Such sources have no end of their own, so "-t 4" is what stops them, here after 4 x 25 = 100
    // frames. "-y" replaces an older file without a question, and "-nostdin" keeps ffmpeg from
    // reading the caller's input. With yuv420p, width and height must be even. The container
    // follows from the extension, .mp4 or .mov.
    return run("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source, "-t", "4", "-c:v",
                          "libx264", "-pix_fmt", "yuv420p", path.string()});
}

// A picture drawn by ImageMagick, which also stamps it with its dates; `comment`
// is stored in it as one long unbroken value, as copiers and scanners write them.
bool writePicture(const fs::path& path, const std::string& comment) {
    // The order matters: "-set" acts on pictures already read, so it has to follow the gradient
    // that makes one. ImageMagick expands percent signs in the value, so a comment containing one
    // would not be stored as written. The extension of the path selects the format.
    return run("convert", {"-size", "960x640", "gradient:#7aa6c2-#f3e2c7", "-set", "comment", comment, path.string()});
}

// The text spoken by flite, encoded as AAC.
bool writeRecording(const fs::path& path, const std::string& text) {
    // The spoken text goes through a wave file next to the target. Its name is fixed, so two
    // recordings for the same folder must not be made at the same time.
    const fs::path wave = path.parent_path() / ".spoken.wav";
    // The second step runs only if flite has succeeded; otherwise ffmpeg would have no input, or
    // would encode a wave left from before.
    const bool made = run("flite", {"-voice", "slt", "-t", text, "-o", wave.string()}) &&
                      run("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", wave.string(), "-c:a", "aac",
                                     "-b:a", "64k", path.string()});
    // With an error code given, remove does not throw. The wave may well be missing, as when flite
    // is not installed, and that is no failure of its own.
    std::error_code ignored;
    // Done whether or not the encoding worked, since the wave would otherwise stay among the demo
    // files without being in the table.
    fs::remove(wave, ignored);
    return made;
}

}  // namespace

// Paths are relative, use forward slashes and must differ, because a second entry with the same
// path would overwrite the first. Facts agree across files, so change them together: the three
// Northwind invoices, before VAT, are £6,100 + £4,200 + £8,100 = £18,400, the fixed fee in the
// statement of work. VAT is a fifth, so invoice 1038 totals £6,100 + £1,220 = £7,320. The
// thirty-second scanner timeout is in both the audit and the recording, and the break clause in
// both the lease and the landlord's letters.
const std::vector<DemoFile>& demoFiles() {
    static const std::vector<DemoFile> files = {
        // ---- Home ----
        {"Home/Maple Street/Maple Street Lease.pdf",
         "Assured Shorthold Tenancy Agreement — 14 Maple Street.\n"
         "Term: twelve months from the first of March. Rent: £1,150 per calendar month, payable in advance.\n"
         "Break clause: the tenant may end the tenancy early by giving the landlord two months' written notice, "
         "but not so that the tenancy ends before the end of month six. Ending the tenancy early outside this "
         "clause makes the tenant liable for the rent until a new tenant is found, and a reletting fee of £300.\n"
         "Deposit: £1,326, held in a government-approved deposit scheme and returned within ten days of the end "
         "of the tenancy, less any agreed deductions.\n"
         "The landlord keeps the boiler serviced every year and the tenant reports repairs promptly."},
        {"Home/Maple Street/Landlord Correspondence.md",
         "# Landlord correspondence\n\n"
         "**12 January** — Asked about the damp patch by the back door. Reply: a roofer is booked.\n\n"
         "**3 February** — Render on the side wall replaced. Redecoration of the hall agreed once it has dried.\n\n"
         "**20 March** — Asked whether the break clause could be used in the autumn. Reply: yes, with two months' "
         "written notice, as the lease says."},
        {"Home/Maple Street/Old Tenancy Agreement.pdf",
         "Tenancy agreement — Flat 2, 9 Harbour Row (previous address).\n"
         "Fixed term of six months, then rolling monthly. Either side could end it with one month's notice after "
         "the fixed term. Deposit returned in full on leaving."},
        {"Home/Maple Street/Renters Insurance Policy.pdf",
         "Contents insurance for tenants — policy RI-55821.\n"
         "Covers belongings up to £25,000 against fire, theft and escape of water, with accidental damage to "
         "the landlord's fixtures up to £2,500. Excess £100. Renews every April."},
        {"Home/Maple Street/Boiler Service Certificate.pdf",
         "Gas boiler annual service — 14 Maple Street.\n"
         "Flue gas analysis within limits; pressure 1.4 bar; condensate trap cleaned. Next service due within "
         "twelve months to keep the manufacturer's warranty. Engineer: R. Okafor, registration 553201."},
        {"Home/Maple Street/Budget Review.md",
         "# Household budget review\n\n"
         "| Item | Monthly |\n|---|---|\n| Rent | £1,150 |\n| Energy | £96 |\n| Broadband | £38 |\n"
         "| Phones | £24 |\n\n"
         "Broadband is out of contract in March; the new-customer price is £27. Energy direct debit looks high "
         "for summer — ask for a review."},
        {"Home/Maple Street/Receipts/Hardware Store Receipt.pdf",
         "Tillman's Hardware — receipt 20931.\nDraught excluder £12.99, radiator key £2.49, sealant £6.75.\n"
         "Total £22.23, paid by card."},
        {"Home/Maple Street/Receipts/Paint and Brushes Receipt.pdf",
         "Colour Corner — receipt 7781.\nHall paint, two tins of soft white emulsion £41.00, brushes and roller "
         "£14.50. Total £55.50."},
        {"Home/Maple Street/Receipts/Removal Van Receipt.pdf",
         "Brightside Removals — invoice and receipt.\nVan and two movers, half a day, Harbour Row to Maple "
         "Street. £340 paid in full."},
        {"Home/Maple Street/Manuals/Boiler User Manual.pdf",
         "Combination boiler — user manual.\nTo repressurise, open the filling loop until the gauge reads 1.2 "
         "to 1.5 bar. A fault code F1 means low pressure; F2 means no flame detected. Service every year."},
        {"Home/Maple Street/Manuals/Dishwasher Manual.pdf",
         "Dishwasher — instructions for use.\nClean the filter monthly. Eco programme runs for three hours at "
         "low temperature. Add rinse aid when the indicator lights."},
        {"Home/Kitchen/Nan's Recipes.md",
         "# Nan's recipes\n\n## Lemon drizzle\n225 g butter, 225 g sugar, 4 eggs, 275 g self-raising flour, "
         "two lemons. Bake 45 minutes at 180 °C.\n\n## Sunday gravy\nRoasting juices, a spoon of flour, stock, "
         "a splash of the cooking water from the greens."},
        {"Home/Kitchen/Sourdough Notes.md",
         "# Sourdough notes\n\nFeed the starter the night before. 500 g flour, 350 g water, 100 g starter, "
         "10 g salt. Stretch and fold four times, shape, then the overnight fridge prove. Bake in a hot pot, lid "
         "on for 20 minutes, off for 25."},
        {"Home/Kitchen/Thanksgiving Timeline.md",
         "# Thanksgiving timeline\n\n- 9:00 turkey in\n- 12:30 potatoes on\n- 13:00 turkey out and resting "
         "for an hour\n- 13:15 stuffing and greens in\n- 14:00 carve and serve"},
        {"Home/Kitchen/Weekly Meal Plan.md",
         "# Meal plan\n\nMonday: lentil soup. Tuesday: fish pie. Wednesday: leftovers. Thursday: stir fry. "
         "Friday: pizza night. Shopping on Saturday morning."},
        {"Home/Kitchen/Freezer Inventory.csv",
         "item,portions,frozen on\nlentil soup,4,2025-01-12\nbolognese,3,2025-01-20\nbread rolls,8,2025-02-01\n"
         "berries,2,2024-09-15\n"},
        {"Home/Health/Physio Exercises.pdf",
         "Physiotherapy home programme — lower back.\nCat and camel, ten slow repetitions. Bridges, three sets "
         "of ten. Knee hugs, hold for twenty seconds. Walk for twenty minutes each day."},
        {"Home/Health/Vaccination Record.md",
         "# Vaccination record\n\n- Tetanus booster: 2019\n- Flu: every October at the pharmacy\n- Hepatitis A "
         "before travel: 2022"},
        {"Home/Health/Dentist Appointment Letter.pdf",
         "Parkside Dental — appointment confirmation.\nCheck-up and hygienist on Tuesday 8 April at 9:40. "
         "Please give 24 hours' notice to cancel."},
        {"Home/Personal/Graduation Certificate.pdf",
         "University of Eastmere.\nThis is to certify that the degree of Bachelor of Science in Environmental "
         "Science, with upper second class honours, was conferred."},
        {"Home/Personal/Car Insurance Certificate.pdf",
         "Certificate of motor insurance — policy CM-48210.\nVehicle: hatchback, registration ending 7KX. Use "
         "for social, domestic and pleasure purposes and commuting. Valid until 30 September."},
        {"Home/Personal/Council Tax Bill.pdf",
         "Council tax bill 2025/26 — 14 Maple Street, band C.\nAnnual charge £1,842, payable in ten monthly "
         "instalments of £184.20 from April. A single-occupier discount can be claimed online."},
        {"Home/Personal/Reading List.md",
         "# Reading list\n\n1. A history of the north in twelve bridges\n2. The slow garden\n3. Money for "
         "freelancers, third edition\n4. Field guide to the seashore"},
        {"Home/Personal/Passport Renewal Checklist.md",
         "# Passport renewal\n\n- Two new photos\n- The old passport\n- Countersignature not needed for a "
         "renewal\n- Allow three weeks before travel"},
        {"Home/Personal/Travel Plans Lisbon.md",
         "# Lisbon in May\n\nFlights booked for the 14th. Three nights in Alfama, then the coast at Cascais. "
         "Tram 28 early in the morning, before the queues."},
        {"Home/Videos/Tram Ride.mov", "mandelbrot=size=640x360:rate=25"},
        {"Home/Photos/Harbour Sketch.png",
         "scanned-on-the-office-copier/2026-12-02T09:41:17+00:00/batch-000417/page-0001-of-0001/600dpi-colour"},
        {"Home/Videos/Garden in the Wind.mp4", "gradients=size=640x360:rate=25:speed=0.02"},
        // ---- Work ----
        {"Work/Northwind Account/Master Services Agreement.pdf",
         "Master Services Agreement between Northwind Logistics Ltd and Ridgeway Consulting.\n"
         "Services are ordered by statements of work. Invoices are payable within thirty days. Either party may "
         "terminate with ninety days' notice; confidentiality survives termination for three years."},
        {"Work/Northwind Account/Northwind Statement of Work.pdf",
         "Statement of Work 2 — warehouse scanning pilot.\nDiscovery in two weeks, pilot at the Leeds depot "
         "for six weeks, then a review. Fixed fee of £18,400 in three milestones."},
        {"Work/Northwind Account/Invoice 1038.pdf",
         "Invoice 1038 — Northwind Logistics Ltd.\nMilestone 1, discovery workshops: £6,100. VAT £1,220. "
         "Total £7,320. Due in thirty days."},
        {"Work/Northwind Account/Invoice 1042.pdf",
         "Invoice 1042 — Northwind Logistics Ltd.\nDiscovery report and pilot plan: £4,200. VAT £840. "
         "Total £5,040."},
        {"Work/Northwind Account/Invoice 1051.pdf",
         "Invoice 1051 — Northwind Logistics Ltd.\nPilot weeks one to three and two training days: £8,100. "
         "VAT £1,620. Total £9,720."},
        {"Work/Northwind Account/Weekly Sync March 4.m4a",
         "Weekly sync with Northwind. We agreed the scanner timeout of thirty seconds, and the pilot starts "
         "on Monday."},
        {"Work/Northwind Account/Site Audit Findings.md",
         "# Site audit findings — Leeds depot\n\n1. Wi-Fi drops in aisles 14 to 18.\n2. Scanners time out "
         "after ten seconds; thirty would suit the pickers.\n3. Labels on returns are inconsistent."},
        {"Work/Northwind Account/Kickoff Meeting Notes.md",
         "# Kickoff with Northwind\n\nAttendees: Velka (operations), Tomasz (IT), us. Goal: fewer missed "
         "scans. Success measure: missed scans below one percent by the end of the pilot."},
        {"Work/Northwind Account/Demo Walkthrough.mp4", "testsrc2=size=640x360:rate=25"},
        {"Work/Ridgeway Studio/Ridgeway Brand Guidelines.pdf",
         "Ridgeway brand guidelines.\nPrimary colour slate blue, accent ochre. Headings in a geometric sans, "
         "body text in a humanist serif. Leave clear space around the logo equal to the height of the R."},
        {"Work/Ridgeway Studio/Packaging Print Quote.pdf",
         "Quote Q-2207 from Fenwick Print.\n2,000 folding cartons, two colours, matt laminate: £1,860. "
         "Delivery ten working days after proof approval."},
        {"Work/Ridgeway Studio/Moodboard Notes.md",
         "# Moodboard notes\n\nCalm, practical, a little warm. Photographs of hands at work, natural light, "
         "no stock people smiling at laptops."},
        {"Work/Business/Quarterly Taxes 2025.pdf",
         "Quarterly tax estimate — 2025.\nQ1 payment on account £2,340, Q2 £2,340. Set aside twenty-five "
         "percent of every invoice. Mileage and insurance are allowable expenses."},
        {"Work/Business/Mileage Log.csv",
         "date,from,to,miles,purpose\n2025-01-08,home,Leeds depot,42,site audit\n2025-02-03,home,Leeds depot,"
         "42,pilot set-up\n2025-03-04,home,Northwind office,18,weekly sync\n"},
        {"Work/Business/Business Insurance Certificate.pdf",
         "Professional indemnity and public liability insurance.\nIndemnity limit £1,000,000; public "
         "liability £2,000,000. Period of insurance: one year from 1 June."},
        {"Work/Business/Competitor Notes.md",
         "# Competitor notes\n\nTwo larger firms quote day rates thirty percent higher; neither offers a fixed "
         "fee pilot. Worth leading with the pilot in the next pitch."},
        {"Work/Business/Receipts/Train Ticket Receipt.pdf",
         "Rail ticket receipt.\nOpen return to Leeds, £64.20, travel on 3 February."},
        {"Work/Business/Receipts/Conference Pass Receipt.pdf",
         "Logistics Futures conference — receipt.\nOne day pass £195 plus VAT, 11 March."},
        {"Work/Business/Receipts/Printer Ink Receipt.pdf",
         "Office supplies receipt.\nTwo black ink cartridges £38.98, paper £6.49."},
        {"Work/Business/Manuals/Office Printer Manual.pdf",
         "Office printer — quick guide.\nTo print on both sides, choose two-sided in the print dialog. Replace "
         "the ink when the light blinks orange."},
        {"Work/Meetings/Quarterly Planning Notes.md",
         "# Quarterly planning\n\nFocus: finish the Northwind pilot, pitch two new logistics clients, take two "
         "weeks off in May."},
        {"Work/Meetings/Team Offsite Agenda.md",
         "# Offsite agenda\n\n09:30 review of the year\n11:00 what we stop doing\n14:00 pricing\n16:00 walk"},
        {"Work/Meetings/Hiring Plan.md",
         "# Hiring plan\n\nA part-time bookkeeper from the autumn, a junior analyst if the pilot converts into a "
         "rollout."},
    };
    // The table is built once, on the first call, and lives until the program ends, so callers may
    // keep the reference and pointers to its entries.
    return files;
}

// Returns the paths that could not be made, written as in the table and in its order; an empty
// list means the set is complete. Without ffmpeg, four come back: the three videos and the
// recording. Without flite it is the recording alone, and without ImageMagick the one picture.
// Files already at these paths are replaced, while others below the root are left alone, so a
// folder used before may hold more than the table.
std::vector<std::string> writeDemoCorpus(const fs::path& root) {
    std::vector<std::string> failed;
    for (const auto& file : demoFiles()) {
        // The table's path must not start with a slash: joining an absolute path would drop the
        // root and write outside it.
        const fs::path path = root / file.path;
        std::error_code error;
        // Makes every missing level, and a folder that already exists is no error. The error code
        // is not looked at, because a folder that could not be made shows itself in the next step:
        // the file cannot be written and lands in the list of failures.
        fs::create_directories(path.parent_path(), error);
        const std::string type = extension(file.path);
        bool made = false;
        if (type == ".pdf") {
            const auto pdf = QAFormats::textPDF(file.text);
            // The PDF is looked into only if there is one; without it the right side is skipped
            // and the file counts as not made.
            made = pdf && writeBytes(path, *pdf);
        } else if (type == ".mp4" || type == ".mov") {
            // The text is ffmpeg's source description here, not words to be shown. An entry with
            // prose in its place would make ffmpeg fail, and the path would be reported.
            made = writeVideo(path, file.text);
        } else if (type == ".png") {
            // The text ends up in the picture's metadata; nothing of it is drawn.
            made = writePicture(path, file.text);
        } else if (type == ".m4a") {
            // The only kind that needs two tools, flite and ffmpeg, so it fails if either is
            // missing.
            made = writeRecording(path, file.text);
        } else {
            // Takes every type not named above, in this table .md and .csv, and writes the text
            // unchanged. An entry with a new media extension would also land here and become a
            // text file under that name, so it needs a branch of its own.
            made = writeBytes(path, file.text);
        }
        // Records the table's path and not the full one, so the result does not depend on where
        // the root lies, and goes on with the next file.
        if (!made) failed.push_back(file.path);
    }
    return failed;
}

}  // namespace orvane::test
