/*
 * Builds, on first use, one table that maps a removal ID to an optional menu row and a list of
 * file names. BuildTable merges the hand-written single forms with entries generated from state
 * codes, then sorts by ID so that FindFormRemoval can search by halves. The IDs of all groups
 * share one number range and must not collide: together they fill 1 to 315 except 32, 35 and 52.
 * The finished table is never changed, so pointers into it stay valid.
 */
#include "apps/qmpurge/FormRemovalTable.h"

#include <algorithm>
#include <initializer_list>

namespace qmpurge {

// The position in this list decides the ID, so the order is data and must not be tidied: DE stands
// before DC and WV before WI. DC is at index 8 and gets 54 + 8 = 62 in the 137 group; sorting the
// list would swap its ID with that of DE.
const std::array<const char*, 51> RemovalStates = {
    "AK", "AL", "AR", "AZ", "CA", "CO", "CT", "DE", "DC", "FL", "GA", "HI", "IA", "ID", "IL", "IN", "KS",
    "KY", "LA", "MA", "MD", "ME", "MI", "MN", "MO", "MS", "MT", "NC", "ND", "NE", "NH", "NJ", "NM", "NV",
    "NY", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VA", "VT", "WA", "WV", "WI", "WY"};

namespace {

struct TSingleForm {
    std::int32_t id;
    // Not the same number as the ID: removal ID 3, for example, deletes the row with ObjectID 4.
    std::int32_t objectId;
    // An initializer_list does not own its elements. That works here because the rows are
    // constants that live as long as the program; BuildTable copies the names into vectors.
    std::initializer_list<const char*> files;
};

// Single forms, each with its MENU.DAT row.
const TSingleForm kSingleForms[] = {
    {1, 1, {"145.wmf", "145p2.wmf"}},
    {2, 2, {"45.wmf"}},
    {3, 4, {"2.wmf", "2p2.wmf"}},
    {4, 6, {"155.wmf", "155p2.wmf"}},
    {5, 7, {"127.wmf", "127p2.wmf"}},
    {6, 73, {"160.wmf", "160p2.wmf", "160p3.wmf", "160p4.wmf"}},
    {7, 74, {"161.wmf", "161p2.wmf"}},
    {8, 71, {"66CA.wmf"}},
    {9, 72, {"67CA.wmf", "67CAp2.wmf"}},
    {10, 9, {"35.wmf"}},
    {11, 10, {"25N.wmf"}},
    {12, 11, {"25S.wmf", "25Sp2.wmf"}},
    {13, 70, {"24.wmf"}},
    {14, 12, {"126S.wmf", "126Sp2.wmf"}},
    {15, 13, {"125.wmf", "125p2.wmf"}},
    {16, 14, {"175.wmf", "175p2.wmf"}},
    {17, 15, {"141.wmf", "141p2.wmf"}},
    {18, 16, {"84.wmf", "84p2.wmf"}},
    {19, 17, {"148.wmf", "148p2.wmf"}},
    {20, 18, {"146.wmf", "146p2.wmf"}},
    {21, 19, {"27.wmf"}},
    {22, 20, {"175FL.wmf", "175FLp2.wmf"}},
    {23, 21, {"130FL.wmf", "130FLp2.wmf"}},
    {24, 23, {"3.wmf", "3p2.wmf"}},
    {25, 25, {"126N.wmf", "126Np2.wmf"}},
    {26, 26, {"144.wmf"}},
    {27, 27, {"91.wmf"}},
    {28, 28, {"80.wmf", "80p2.wmf"}},
    {29, 30, {"147.wmf", "147p2.wmf"}},
    {30, 31, {"75N.wmf", "75Np2.wmf"}},
    {31, 32, {"75S.wmf", "75Sp2.wmf"}},
    {33, 34, {"92.wmf"}},
    {34, 37, {"151.wmf", "151p2.wmf"}},
    {36, 44, {"81.wmf", "81p2.wmf"}},
    {37, 45, {"70.wmf", "70p2.wmf"}},
    {38, 46, {"83.wmf", "83p2.wmf"}},
    {39, 47, {"26.wmf"}},
    {40, 51, {"1.wmf", "1p2.wmf"}},
    {41, 52, {"140.wmf", "140p2.wmf"}},
    {42, 53, {"165.wmf", "165p2.wmf", "165p3.wmf"}},
    {43, 77, {"139.wmf"}},
    {44, 58, {"190.wmf", "190p2.wmf"}},
    {45, 60, {"143.wmf", "143p2.wmf"}},
    {46, 61, {"132.wmf", "132p2.wmf"}},
    {47, 62, {"131.wmf", "131p2.wmf"}},
    {48, 64, {"129.wmf"}},
    {49, 65, {"82.wmf", "82p2.wmf"}},
    {50, 69, {"4.wmf", "4p2.wmf", "4p3.wmf", "4p4.wmf"}},
    {51, 66, {"130.wmf", "130p2.wmf"}},
    {53, 68, {"93.wmf"}},
    {156, 22, {"128.wmf", "128p2.wmf"}},
    {157, 78, {"71.wmf", "71p2.wmf"}},
    {209, 79, {"FarmSub.wmf"}},
    {211, 84, {"163.wmf"}},
    {212, 80, {"psm.wmf"}},
    {213, 81, {"irpmp.wmf"}},
    {214, 82, {"smcaga.wmf", "smcagi.wmf", "smcagw.wmf"}},
    {215, 83, {"smcgla.wmf", "smcgli.wmf", "smcglw.wmf"}},
    {216, 85, {"185.wmf", "185p2.wmf"}},
    {217, 86, {"186.wmf", "186p2.wmf"}},
    {218, 87, {"187.wmf"}},
    {219, 92, {"85.wmf", "85p2.wmf"}},
    {220, 88, {"401.wmf", "401p2.wmf"}},
    {221, 89, {"402.wmf", "402p2.wmf"}},
    {222, 90, {"403.wmf", "403p2.wmf", "403p3.wmf"}},
    {223, 91, {"404.wmf", "404p2.wmf"}},
    {236, 97, {"68FL.wmf", "68FLp2.wmf"}},
    {237, 93, {"301.wmf"}},
    {238, 94, {"302.wmf"}},
    {239, 95, {"303.wmf"}},
    {240, 96, {"304.wmf"}},
    {241, 98, {"159.wmf"}},
    {242, 99, {"405.wmf"}},
    {243, 100, {"610.wmf"}},
    {244, 101, {"64TX.wmf", "64TXp2.wmf", "64TXp3.wmf"}},
    {246, 102, {"36.wmf"}},
    {247, 103, {"37.wmf"}},
    {248, 104, {"63.wmf"}},
    {264, 105, {"87.wmf"}},
    {268, 107, {"155bm.wmf", "155bmp2.wmf"}},
    {269, 112, {"23.wmf"}},
    {275, 113, {"67nj.wmf", "67njp2.wmf"}},
    {276, 114, {"810.wmf"}},
    {277, 115, {"811.wmf"}},
    {278, 117, {"54.wmf"}},
    {279, 116, {"325.wmf", "325p2.wmf", "325p3.wmf"}},
    {289, 118, {"51ok.wmf"}},
    {290, 119, {"61wi.wmf"}},
    {291, 120, {"22.wmf"}},
    {292, 121, {"135nc.wmf", "135ncp2.wmf", "135ncp3.wmf"}},
    {293, 122, {"51ca.wmf"}},
    {294, 123, {"815.wmf"}},
    {295, 124, {"816.wmf"}},
    {296, 125, {"314144.wmf", "314144p2.wmf", "314144p3.wmf", "314144p4.wmf"}},
    {297, 126, {"200.wmf"}},
    {298, 127, {"d1.wmf"}},
    {299, 128, {"823.wmf"}},
    {300, 129, {"406.wmf"}},
    {309, 130, {"67.wmf"}},
    {310, 131, {"58.wmf"}},
    {311, 132, {"sl2.wmf", "sl2p2.wmf"}},
    {312, 133, {"88.wmf", "88p2.wmf", "88p3.wmf", "88p4.wmf"}},
    {313, 134, {"89.wmf", "89p2.wmf", "89p3.wmf", "89p4.wmf", "89p5.wmf"}},
    {314, 135, {"101.wmf"}},
    {315, 136, {"61ct.wmf", "61ctp2.wmf"}},
};

// A form that exists per state. It carries no ObjectID, so its entry deletes files only, and the
// code is spliced into the names: {230, "MI"} in the form 50 list gives 50MI.wmf, 50MIp2.wmf and
// 50MI.cfm.
struct TCodedForm {
    std::int32_t id;
    const char* code;
};

// Form 50: ID and code; MI and OK have a second page.
const TCodedForm kForm50[] = {
    {224, "ST"}, {225, "WM"}, {226, "FL"}, {227, "HI"}, {228, "KY"}, {229, "LA"}, {230, "MI"}, {231, "MO"},
    {232, "NY"}, {233, "OK"}, {234, "TX"}, {235, "WV"}, {265, "NV"}, {266, "PA"}, {267, "IA"}, {270, "AR"},
    {271, "CA"}, {272, "GA"}, {273, "NJ"}, {274, "RI"}, {280, "AL"}, {281, "AZ"}, {282, "CO"}, {283, "CT"},
    {284, "ID"}, {285, "IL"}, {286, "IN"}, {287, "ME"}, {288, "MS"}, {301, "ND"}, {302, "NE"}, {303, "SC"},
    {304, "SD"}, {305, "TN"}, {306, "UT"}, {307, "VT"}};

// Form 133; MT has no second page.
const TCodedForm kForm133[] = {{249, "ST"}, {250, "FL"}, {251, "MT"}, {252, "NC"}, {253, "NJ"}, {254, "TN"}};

// Form 38.
const TCodedForm kForm38[] = {{255, "ST"}, {256, "AR"}, {257, "AZ"}, {258, "CO"}, {259, "MN"},
                              {260, "MO"}, {261, "MT"}, {262, "NH"}, {263, "OR"}, {308, "NY"}};

// Form 90 beyond the state list.
const TCodedForm kForm90Extra[] = {{210, "PR"}, {245, "VI"}};

// Turns a braced list into a vector, because the ?: operator used below cannot take braced lists
// as its operands.
std::vector<std::string> Names(std::initializer_list<std::string> names) { return names; }

std::vector<TFormRemovalEntry> BuildTable()
{
    std::vector<TFormRemovalEntry> table;
    for (const TSingleForm& form : kSingleForms)
        table.push_back({form.id, form.objectId, std::vector<std::string>(form.files.begin(), form.files.end())});
    // Each state gets three entries, one per group: 54 to 104, 105 to 155 and 158 to 208. CA at
    // index 4 gets 58, 109 and 162. IDs 156 and 157, between the second and third group, belong to
    // single forms, so the list cannot grow without running into other IDs.
    for (std::size_t k = 0; k < RemovalStates.size(); ++k) {
        // A std::string, because + on two plain character pointers would not compile.
        const std::string code = RemovalStates[k];
        const auto offset = static_cast<std::int32_t>(k);
        // IL, ID 68, is the one state here whose second page is spelled with a capital P.
        table.push_back({54 + offset, std::nullopt,
                         Names({"137" + code + ".wmf", "137" + code + ".cfm", "137" + code + (code == "IL" ? "P2.wmf" : "p2.wmf")})});
        table.push_back({105 + offset, std::nullopt, Names({"138" + code + ".wmf", "138" + code + ".cfm"})});
        table.push_back({158 + offset, std::nullopt, StateFormFiles(code)});
    }
    // PR and VI have files of form 90 only; adding them to RemovalStates would also give them 137
    // and 138 entries and shift the IDs of any states after them.
    for (const TCodedForm& form : kForm90Extra) table.push_back({form.id, std::nullopt, StateFormFiles(form.code)});
    for (const TCodedForm& form : kForm50) {
        // As a std::string the code is compared by its text below; comparing the char pointers
        // would compare addresses.
        const std::string code = form.code;
        table.push_back({form.id, std::nullopt,
                         code == "MI" || code == "OK" ? Names({"50" + code + ".wmf", "50" + code + "p2.wmf", "50" + code + ".cfm"})
                                                      : Names({"50" + code + ".wmf", "50" + code + ".cfm"})});
    }
    for (const TCodedForm& form : kForm133) {
        const std::string code = form.code;
        // Second pages in this group are written with a capital P2: ID 250 gives 133FL.wmf,
        // 133FLP2.wmf and 133FL.cfm.
        table.push_back({form.id, std::nullopt,
                         code == "MT" ? Names({"133MT.wmf", "133MT.cfm"})
                                      : Names({"133" + code + ".wmf", "133" + code + "P2.wmf", "133" + code + ".cfm"})});
    }
    for (const TCodedForm& form : kForm38) {
        const std::string code = form.code;
        table.push_back({form.id, std::nullopt, Names({"38" + code + ".wmf", "38" + code + ".cfm"})});
    }
    // The groups were appended one after another with interleaved IDs, and the search in
    // FindFormRemoval is only valid on sorted entries. The IDs are unique, so the resulting order
    // is fully determined.
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return table;
}

}  // namespace

const std::vector<TFormRemovalEntry>& FormRemovalTable()
{
    // Built on the first call and shared by later ones; the language guarantees a single
    // initialization even with several threads.
    static const std::vector<TFormRemovalEntry> table = BuildTable();
    return table;
}

const TFormRemovalEntry* FindFormRemoval(std::int32_t id)
{
    const auto& table = FormRemovalTable();
    // Finds the first entry whose ID is not below the one asked for, which need not be a match. ID
    // 32 lands on entry 33 and gives nullptr; ID 316 lands on end(), which is tested before the
    // entry is read.
    const auto it = std::lower_bound(table.begin(), table.end(), id, [](const auto& entry, std::int32_t key) { return entry.id < key; });
    return it != table.end() && it->id == id ? &*it : nullptr;
}

std::vector<std::string> StateFormFiles(const std::string& code)
{
    return {"90" + code + ".wmf", "90" + code + ".cfm", "90" + code + "p2.wmf"};
}

void RemoveStateFormFiles(const std::string& code, const std::function<void(const std::string&)>& deleteFile)
{
    // The callback receives bare file names, so it has to add the folder itself.
    for (const std::string& name : StateFormFiles(code)) deleteFile(name);
}

}  // namespace qmpurge
