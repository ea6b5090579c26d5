#pragma once
// A database of a few dozen synsets in WordNet's file formats, in four topics
// that share no word (lodging, theft, renting, astronomy) and a fifth of bills:
// an indented licence, synsets with pointers, definitions and examples,
// irregular forms, and lines that do not parse.

#include "base/temporary_files.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace orvane::testing {

class TinyWordNet {
public:
    TinyWordNet() : folder_("orvane-wordnet-") {
        write("data.noun",
              "  1 This software and database is being provided ...\n"
              "00000100 06 n 02 hotel 0 hostel 0 001 ~ 00000300 n 0000 | a building where travelers pay for lodging "
              "and rooms to sleep in; \"they stayed at a hotel\"  \n"
              "00000200 06 n 02 lodging 0 accommodation 0 000 | a place to sleep and stay for the night, as in a hotel "
              "or an inn  \n"
              "00000300 06 n 01 inn 0 001 @ 00000100 n 0000 | a small hotel offering lodging, a bed and meals to "
              "travelers  \n"
              "00000400 06 n 01 bed 0 000 | a piece of furniture to sleep on at night in a room  \n"
              "00000500 18 n 02 thief 0 stealer 0 001 + 00002000 v 0000 | a criminal who steals property  \n"
              "00000600 04 n 02 theft 0 larceny 0 000 | the act of a thief who steals property; \"the theft of a "
              "bicycle\"  \n"
              "00000700 06 n 03 bicycle 0 bike 0 cycle 0 000 | a vehicle with two wheels moved by pedals; thieves "
              "steal it from the rack  \n"
              "00000800 18 n 02 landlord 0 lessor 0 000 | someone who leases property to a tenant for rent  \n"
              "00000900 21 n 02 lease 0 tenancy 0 000 | a contract granting a tenant the use of property for rent "
              "paid to a landlord  \n"
              "00001000 21 n 01 rent 0 000 | a payment a tenant makes to a landlord for a lease  \n"
              "00001100 18 n 02 tenant 0 lessee 0 000 | someone who pays rent to a landlord under a lease  \n"
              "00001200 09 n 01 galaxy 0 000 | a system of stars seen through a telescope  \n"
              "00001300 09 n 01 star 0 000 | a celestial body of hot gas in a galaxy  \n"
              "00001400 06 n 01 telescope 0 000 | an instrument to see distant stars and galaxies  \n"
              "00001500 21 n 02 invoice 0 bill 0 000 | an itemized statement of money owed for goods  \n"
              "00001600 21 n 01 payment 0 000 | a sum of money paid for goods on an invoice  \n"
              "this line is no synset\n"
              "00001700 09 n zz broken 0 000 | a count that is not hex  \n");
        write("data.verb",
              "00002000 35 v 01 steal 0 001 + 00000500 n 0000 01 + 08 00 | take property without the owner's consent, "
              "as a thief does  \n"
              "00002100 29 v 02 sleep 0 slumber 0 000 01 + 02 00 | rest at night in a bed, as travelers do at an inn "
              "or a hotel  \n"
              "00002200 40 v 01 pay 0 000 01 + 02 00 | give money for goods or for an invoice  \n");
        write("verb.exc", "stole steal\nslept sleep\npaid pay\n");
        write("noun.exc", "thieves thief\n");
    }
    std::filesystem::path path() const { return folder_.path(); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(std::filesystem::path(folder_.path()) / name) << text;
    }

private:
    PrivateFolder folder_;
};

}  // namespace orvane::testing
