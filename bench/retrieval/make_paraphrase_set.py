#!/usr/bin/env python3
"""make_paraphrase_set.py MAN_CORPUS OUTDIR [DISTRACTORS]

Makes a paraphrase retrieval set: short personal documents, each asked for by
a question in other words, among distractors. OUTDIR/pages/ gets the
documents ("note-NN.txt"), further personal documents that no question asks
for ("other-NN.txt") and the first DISTRACTORS manual pages of a corpus made by
make_man_corpus.sh (400 by default, in name order); OUTDIR/queries.tsv one line
a question: "question<TAB>expected file name", as retrieval reads it.

No question shares a content word with its document, nor a word's stem (its
first five letters once common endings are cut): the set measures meaning,
not words. The script checks that and stops when a question breaks it.
"""
import os
import re
import shutil
import sys

# (document, question about it)
ASKED = [
    ("Itinerary. Flight TP1351 lands at 14:05 on 3 May. Check-in at Hotel Avenida Palace, Lisbon, room 412, "
     "three nights, breakfast included. Confirmation number 88231.",
     "where am I sleeping in Portugal"),
    ("Residential tenancy agreement between Mark Hollis (lessor) and Ana Ruiz (lessee) for the flat at 12 Elm "
     "Street. Rent of 950 is payable on the first day of each month; a deposit of two months is held.",
     "money I owe the landlord"),
    ("Insurance claim form. My bicycle, a blue road model, was stolen from the rack outside the station on "
     "14 March. Police reference 2231/B. Estimated value 780.",
     "thief took my cycle"),
    ("Appointment reminder: Dr. Patel, dental surgery, Tuesday 9:30. Please arrive ten minutes early for the "
     "check of your fillings.",
     "when do I see someone about my teeth"),
    ("Grandma's pancakes: whisk two eggs with a cup of milk, fold in flour and a pinch of salt, rest the batter "
     "for an hour, then fry in butter until golden.",
     "breakfast cooking instructions handed down in the family"),
    ("Service invoice: oil and filter change, brake pads replaced on the front axle, tyre pressure checked. "
     "Registration KX19 ABC. Total 312.40.",
     "what did the garage charge to repair my automobile"),
    ("Payslip for November. Gross salary 3,400, income tax withheld 610, pension contribution 170, net pay 2,620.",
     "earnings after deductions from my job"),
    ("Vaccination record for Leo: measles, mumps and rubella jab given at 13 months; tetanus booster due in 2027. "
     "Clinic stamp and nurse signature.",
     "child immunisation history"),
    ("You are invited to the marriage of Clara and Tomas on Saturday 12 June at the old mill, ceremony at three, "
     "dinner and dancing to follow. Kindly reply by 1 May.",
     "when is my friends' wedding celebration"),
    ("Your refund request for cancelled flight BA 442 has been approved; 236 will be returned to your card within "
     "ten working days.",
     "airline paying me back for the trip that was called off"),
    ("Membership contract: FitLife club, unlimited access to the weights room and swimming pool, 39 per month, "
     "cancel with thirty days notice.",
     "how do I stop my subscription at the fitness centre"),
    ("Electricity bill for the quarter: 812 kWh used, standing charge 28.50, total due 214.77 by 20 January. "
     "Meter reading taken on 2 January.",
     "power usage invoice for my home"),
    ("Passport renewal: application submitted on 4 April, photos accepted, travel document expected by post "
     "within three weeks.",
     "when does my replacement identity booklet for going abroad arrive"),
    ("We are pleased to offer you the position of junior accountant starting 1 September, salary 32,000 a year, "
     "25 days of annual leave.",
     "letter saying I got hired as a bookkeeper"),
    ("Veterinary notes: Biscuit, a four-year-old beagle, was seen for an ear infection; prescribed drops twice "
     "daily for a week.",
     "what medicine did the animal doctor give my dog"),
    ("Mortgage statement: outstanding balance 184,300, fixed interest rate 3.1 % until 2028, monthly repayment 912.",
     "how much is left on my house loan"),
    ("End of term report for Maya, year 5: excellent progress in reading and maths, needs to work on handwriting; "
     "attendance 97 %.",
     "my daughter's grades from her teacher"),
    ("Self assessment submitted for the tax year 2025: total income 41,200, tax owed 6,150, payment due by "
     "31 January.",
     "how much the government wants from my earnings"),
    ("Two tickets for the symphony orchestra at the Royal Hall, row F seats 11 and 12, Friday 8 pm. "
     "Doors open 7:15.",
     "classical music evening booking"),
    ("Warranty certificate for the boiler installed on 3 October 2023: parts and labour covered for seven years "
     "with annual servicing.",
     "guarantee on the central heating unit"),
    ("Notes for the sitter: the kids go to bed at 8, no screens after dinner, emergency numbers are on the fridge, "
     "pizza money is in the drawer.",
     "instructions for whoever minds the children tonight"),
    ("Race confirmation: you are registered for the city marathon on 19 April, bib number 4471, start wave C "
     "at 9:40.",
     "long running event I signed up for"),
    ("Order 55102: three-seat couch in grey linen, delivery slot Thursday between 8 and 12; the driver will call "
     "an hour before.",
     "when is the new settee coming"),
    ("Allergy test results: strong reaction to birch pollen and cat dander, mild to peanuts. Carry the "
     "antihistamine tablets from March to June.",
     "what makes me sneeze according to the clinic"),
    ("Mobile plan: unlimited calls and texts, 30 GB of data, 18 per month for 24 months, handset included.",
     "cellphone subscription terms"),
    ("Planting plan for the allotment: tomatoes and beans along the south fence, potatoes in bed two, sow carrots "
     "in late April.",
     "what vegetables go where in my plot"),
    ("Dear neighbour, the drilling and hammering late at night has kept us awake all week; could the renovation "
     "work stop by 9 pm?",
     "complaint about the racket next door"),
    ("Last will and testament of Henry Doyle: the house goes to my daughter Ruth, my savings are split equally "
     "between my grandchildren.",
     "who inherits my estate when I die"),
    ("Receipt: X1 notebook computer, 1,249.00, paid by card on 2 November, two-year guarantee.",
     "proof of purchase for my portable PC"),
    ("Season ticket: unlimited rail travel between Reading and London Paddington, valid from 1 February to "
     "31 January.",
     "yearly commuter pass for the trains"),
    ("Discharge summary: arthroscopy of the left knee, torn meniscus repaired; physiotherapy twice a week, "
     "no running for six weeks.",
     "hospital papers after the operation on my leg"),
    ("Adoption agreement: the shelter transfers ownership of Mochi, a ten-week-old female kitten, vaccinated and "
     "microchipped, fee 85.",
     "taking in a young cat from the rescue"),
    ("Penalty charge notice: your vehicle was parked in a loading bay on Queen Street at 10:42; pay 70 within "
     "14 days or 35 if paid within a week.",
     "ticket for leaving my car in the wrong spot"),
    ("Chickpea curry: fry onion, garlic and ginger, add cumin and turmeric, then tinned tomatoes and chickpeas; "
     "simmer twenty minutes and finish with spinach.",
     "spicy vegetarian meal I like to make"),
    ("Fault report: the internet connection drops every evening around 7; router lights flash orange; engineer "
     "visit booked for Monday.",
     "my web access keeps cutting out at night"),
    ("IOU: I, Sam Carter, borrowed 500 from Priya Nair on 5 May and will return it by the end of August.",
     "money a friend lent me"),
    ("Optician prescription: right eye -1.25, left eye -1.50, astigmatism 0.5; glasses recommended for driving "
     "and screen work.",
     "my spectacles strength from the sight check"),
    ("Removal day checklist: book the van, pack the kitchen last, read the meters, forward the post, hand the "
     "keys to the agent.",
     "things to do when relocating to another house"),
    ("Leo turns six! Join us at the trampoline park on Sunday from 2 to 4 for jumping, cake and games.",
     "my son's birthday celebration venue"),
    ("Annual pension statement: fund value 58,400, projected income at 67 of 4,100 a year, employer contributes 5 %.",
     "retirement savings forecast"),
    ("Quote for replacing the leaking kitchen tap and the shower valve: parts 120, labour 180, two hours, "
     "available next Wednesday.",
     "estimate to fix the dripping faucet"),
    ("Food bank rota: I am on the Saturday morning shift, 9 to 12, sorting donations and packing parcels.",
     "when do I help out at the charity for the hungry"),
    ("Driving lessons: ten sessions with instructor Paul, manual gearbox, theory test passed on 2 March, "
     "practical exam booked for 18 May.",
     "when do I try for my licence behind the wheel"),
    ("Cottage booking in the Lake District: 4 nights from 22 July, sleeps six, dogs welcome, key in the lockbox, "
     "code 7731.",
     "countryside getaway for the summer"),
    ("Thank you so much for the lovely scarf, Aunt Jo; the colour is perfect and it has kept me warm all through "
     "the snow.",
     "message of gratitude for a knitted present"),
    ("We blocked your debit card after suspicious payments in Singapore; a replacement card will arrive in five "
     "days. Call us if you did not make these transactions.",
     "my bank stopped my plastic because of odd purchases"),
]

# Personal documents no question asks for, near the others' topics.
OTHERS = [
    "Booking confirmation: two nights at a guesthouse in Madrid, 14 to 16 September, late arrival noted.",
    "Car insurance renewal: premium 412 for the year, no-claims discount of five years kept.",
    "Office lease heads of terms: 1,200 square feet on the second floor, five-year term, break clause at year three.",
    "Sourdough loaf: feed the starter the night before, mix flour, water and salt, fold four times, bake at 240.",
    "Dog food order: two bags of adult kibble and a box of chews, delivered every four weeks.",
    "Minutes of the residents' association: the car park will be resurfaced in spring; bins move to Tuesdays.",
    "Holiday packing list: sun cream, adapters, swimming goggles, phrase book, charger.",
    "Conference badge: you are registered for the software architecture summit, hall B, 10 to 12 October.",
    "Council tax band D, annual charge 2,010, paid in ten monthly instalments from April.",
    "Recipe for lemon drizzle cake: beat butter and sugar, add eggs, flour and zest, pour over lemon syrup warm.",
    "Bicycle maintenance log: chain oiled, brake cables tightened, new inner tube on the rear wheel.",
    "Book club picks for spring: a detective novel set in Oslo, a memoir about sailing, a history of tea.",
    "Reminder to water the houseplants twice a week and turn the orchid towards the window.",
    "Piano recital programme: Chopin nocturnes, a Bach partita and a modern piece by a local composer.",
    "Invoice 2044 from the web designer: three pages, contact form, hosting set up, 950 due in 30 days.",
    "Notes from the parents' evening: science project due before half term, trip to the museum in May.",
    "Camping checklist: tent pegs, stove gas, head torches, sleeping mats, a spare tarp.",
    "Library loan receipt: three books due back on 12 March; renew online up to two times.",
    "Water bill: 96 cubic metres this year, sewerage charge included, direct debit each month.",
    "Recycling calendar: glass every other Wednesday, garden waste collected from March to November.",
]

STOP = set("""a about above after again against all am an and any are as at be because been before being below
between both but by can could did do does doing down during each few for from further had has have having he her
here hers herself him himself his how i if in into is it its itself just me more most my myself no nor not now of
off on once only or other our ours ourselves out over own same she should so some such than that the their theirs
them themselves then there these they this those through to too under until up very was we were what when where
which while who whom why will with would you your yours yourself yourselves got get gets go goes going""".split())
ENDINGS = ("ations", "ation", "ments", "ment", "ings", "ing", "ions", "ion", "ers", "er", "ies", "ied", "es", "ed",
           "ly", "s", "'s")


def words(text):
    return [w for w in re.findall(r"[a-z0-9']+", text.lower()) if w not in STOP and len(w) > 2]


def stem(word):
    word = word.strip("'")
    for ending in ENDINGS:
        if word.endswith(ending) and len(word) - len(ending) >= 3:
            word = word[: -len(ending)]
            break
    return word[:5]


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    corpus, out = sys.argv[1], sys.argv[2]
    distractors = int(sys.argv[3]) if len(sys.argv) == 4 else 400
    for document, question in ASKED:
        shared = sorted({stem(w) for w in words(question)} & {stem(w) for w in words(document)})
        if shared:
            print(f"make_paraphrase_set.py: {question!r} shares {shared} with its document", file=sys.stderr)
            return 1
    pages = os.path.join(out, "pages")
    os.makedirs(pages, exist_ok=True)
    with open(os.path.join(out, "queries.tsv"), "w", encoding="utf-8") as queries:
        for n, (document, question) in enumerate(ASKED, 1):
            name = f"note-{n:02d}.txt"
            with open(os.path.join(pages, name), "w", encoding="utf-8") as f:
                f.write(document + "\n")
            queries.write(f"{question}\t{name}\n")
    for n, document in enumerate(OTHERS, 1):
        with open(os.path.join(pages, f"other-{n:02d}.txt"), "w", encoding="utf-8") as f:
            f.write(document + "\n")
    manuals = sorted(name for name in os.listdir(corpus) if name.endswith(".txt"))[:distractors]
    for name in manuals:
        shutil.copyfile(os.path.join(corpus, name), os.path.join(pages, name))
    print(f"{len(ASKED)} questions, {len(ASKED)} asked documents, {len(OTHERS) + len(manuals)} distractors")
    return 0


if __name__ == "__main__":
    sys.exit(main())
