/*
 * Checks the table that maps a form ID to an optional object ID and a list of file names. A
 * written-out copy of the table is compared entry by entry through FindFormRemoval, and the total
 * counts then rule out additional entries. Further tests walk FormRemovalTable itself for rules
 * that hold across entries: which IDs exist, which object IDs are used, which groups have none,
 * and that no file name occurs twice. The last tests cover lookups at the edges and the helper
 * that names a state form's files. A change to the table therefore usually needs changes to the
 * expected list, the counts and the ID sets together.
 */
#include "apps/qmpurge/FormRemovalTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using qmpurge::FindFormRemoval;
using qmpurge::FormRemovalTable;
using qmpurge::TFormRemovalEntry;

// Stands for an absent object ID in the expected data. It cannot clash with a real one there,
// since those run from 1 to 136.
constexpr int kNone = -1;

// One expected row, kept separate from the production type so that the expected values do not come
// from the code under test.
struct TExpectedEntry {
    int id;
    int objectId;  // kNone: no MENU.DAT row
    // Compared in order and with exact case, so "137ILP2.wmf" for ID 68 is deliberately not
    // written like its neighbours "137IDp2.wmf" and "137INp2.wmf".
    std::vector<std::string> files;
};

// Every entry as the forms' removal list gives it, written out.
const TExpectedEntry kExpected[] = {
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
    {54, kNone, {"137AK.wmf", "137AK.cfm", "137AKp2.wmf"}},
    {55, kNone, {"137AL.wmf", "137AL.cfm", "137ALp2.wmf"}},
    {56, kNone, {"137AR.wmf", "137AR.cfm", "137ARp2.wmf"}},
    {57, kNone, {"137AZ.wmf", "137AZ.cfm", "137AZp2.wmf"}},
    {58, kNone, {"137CA.wmf", "137CA.cfm", "137CAp2.wmf"}},
    {59, kNone, {"137CO.wmf", "137CO.cfm", "137COp2.wmf"}},
    {60, kNone, {"137CT.wmf", "137CT.cfm", "137CTp2.wmf"}},
    {61, kNone, {"137DE.wmf", "137DE.cfm", "137DEp2.wmf"}},
    {62, kNone, {"137DC.wmf", "137DC.cfm", "137DCp2.wmf"}},
    {63, kNone, {"137FL.wmf", "137FL.cfm", "137FLp2.wmf"}},
    {64, kNone, {"137GA.wmf", "137GA.cfm", "137GAp2.wmf"}},
    {65, kNone, {"137HI.wmf", "137HI.cfm", "137HIp2.wmf"}},
    {66, kNone, {"137IA.wmf", "137IA.cfm", "137IAp2.wmf"}},
    {67, kNone, {"137ID.wmf", "137ID.cfm", "137IDp2.wmf"}},
    {68, kNone, {"137IL.wmf", "137IL.cfm", "137ILP2.wmf"}},
    {69, kNone, {"137IN.wmf", "137IN.cfm", "137INp2.wmf"}},
    {70, kNone, {"137KS.wmf", "137KS.cfm", "137KSp2.wmf"}},
    {71, kNone, {"137KY.wmf", "137KY.cfm", "137KYp2.wmf"}},
    {72, kNone, {"137LA.wmf", "137LA.cfm", "137LAp2.wmf"}},
    {73, kNone, {"137MA.wmf", "137MA.cfm", "137MAp2.wmf"}},
    {74, kNone, {"137MD.wmf", "137MD.cfm", "137MDp2.wmf"}},
    {75, kNone, {"137ME.wmf", "137ME.cfm", "137MEp2.wmf"}},
    {76, kNone, {"137MI.wmf", "137MI.cfm", "137MIp2.wmf"}},
    {77, kNone, {"137MN.wmf", "137MN.cfm", "137MNp2.wmf"}},
    {78, kNone, {"137MO.wmf", "137MO.cfm", "137MOp2.wmf"}},
    {79, kNone, {"137MS.wmf", "137MS.cfm", "137MSp2.wmf"}},
    {80, kNone, {"137MT.wmf", "137MT.cfm", "137MTp2.wmf"}},
    {81, kNone, {"137NC.wmf", "137NC.cfm", "137NCp2.wmf"}},
    {82, kNone, {"137ND.wmf", "137ND.cfm", "137NDp2.wmf"}},
    {83, kNone, {"137NE.wmf", "137NE.cfm", "137NEp2.wmf"}},
    {84, kNone, {"137NH.wmf", "137NH.cfm", "137NHp2.wmf"}},
    {85, kNone, {"137NJ.wmf", "137NJ.cfm", "137NJp2.wmf"}},
    {86, kNone, {"137NM.wmf", "137NM.cfm", "137NMp2.wmf"}},
    {87, kNone, {"137NV.wmf", "137NV.cfm", "137NVp2.wmf"}},
    {88, kNone, {"137NY.wmf", "137NY.cfm", "137NYp2.wmf"}},
    {89, kNone, {"137OH.wmf", "137OH.cfm", "137OHp2.wmf"}},
    {90, kNone, {"137OK.wmf", "137OK.cfm", "137OKp2.wmf"}},
    {91, kNone, {"137OR.wmf", "137OR.cfm", "137ORp2.wmf"}},
    {92, kNone, {"137PA.wmf", "137PA.cfm", "137PAp2.wmf"}},
    {93, kNone, {"137RI.wmf", "137RI.cfm", "137RIp2.wmf"}},
    {94, kNone, {"137SC.wmf", "137SC.cfm", "137SCp2.wmf"}},
    {95, kNone, {"137SD.wmf", "137SD.cfm", "137SDp2.wmf"}},
    {96, kNone, {"137TN.wmf", "137TN.cfm", "137TNp2.wmf"}},
    {97, kNone, {"137TX.wmf", "137TX.cfm", "137TXp2.wmf"}},
    {98, kNone, {"137UT.wmf", "137UT.cfm", "137UTp2.wmf"}},
    {99, kNone, {"137VA.wmf", "137VA.cfm", "137VAp2.wmf"}},
    {100, kNone, {"137VT.wmf", "137VT.cfm", "137VTp2.wmf"}},
    {101, kNone, {"137WA.wmf", "137WA.cfm", "137WAp2.wmf"}},
    {102, kNone, {"137WV.wmf", "137WV.cfm", "137WVp2.wmf"}},
    {103, kNone, {"137WI.wmf", "137WI.cfm", "137WIp2.wmf"}},
    {104, kNone, {"137WY.wmf", "137WY.cfm", "137WYp2.wmf"}},
    {105, kNone, {"138AK.wmf", "138AK.cfm"}},
    {106, kNone, {"138AL.wmf", "138AL.cfm"}},
    {107, kNone, {"138AR.wmf", "138AR.cfm"}},
    {108, kNone, {"138AZ.wmf", "138AZ.cfm"}},
    {109, kNone, {"138CA.wmf", "138CA.cfm"}},
    {110, kNone, {"138CO.wmf", "138CO.cfm"}},
    {111, kNone, {"138CT.wmf", "138CT.cfm"}},
    {112, kNone, {"138DE.wmf", "138DE.cfm"}},
    {113, kNone, {"138DC.wmf", "138DC.cfm"}},
    {114, kNone, {"138FL.wmf", "138FL.cfm"}},
    {115, kNone, {"138GA.wmf", "138GA.cfm"}},
    {116, kNone, {"138HI.wmf", "138HI.cfm"}},
    {117, kNone, {"138IA.wmf", "138IA.cfm"}},
    {118, kNone, {"138ID.wmf", "138ID.cfm"}},
    {119, kNone, {"138IL.wmf", "138IL.cfm"}},
    {120, kNone, {"138IN.wmf", "138IN.cfm"}},
    {121, kNone, {"138KS.wmf", "138KS.cfm"}},
    {122, kNone, {"138KY.wmf", "138KY.cfm"}},
    {123, kNone, {"138LA.wmf", "138LA.cfm"}},
    {124, kNone, {"138MA.wmf", "138MA.cfm"}},
    {125, kNone, {"138MD.wmf", "138MD.cfm"}},
    {126, kNone, {"138ME.wmf", "138ME.cfm"}},
    {127, kNone, {"138MI.wmf", "138MI.cfm"}},
    {128, kNone, {"138MN.wmf", "138MN.cfm"}},
    {129, kNone, {"138MO.wmf", "138MO.cfm"}},
    {130, kNone, {"138MS.wmf", "138MS.cfm"}},
    {131, kNone, {"138MT.wmf", "138MT.cfm"}},
    {132, kNone, {"138NC.wmf", "138NC.cfm"}},
    {133, kNone, {"138ND.wmf", "138ND.cfm"}},
    {134, kNone, {"138NE.wmf", "138NE.cfm"}},
    {135, kNone, {"138NH.wmf", "138NH.cfm"}},
    {136, kNone, {"138NJ.wmf", "138NJ.cfm"}},
    {137, kNone, {"138NM.wmf", "138NM.cfm"}},
    {138, kNone, {"138NV.wmf", "138NV.cfm"}},
    {139, kNone, {"138NY.wmf", "138NY.cfm"}},
    {140, kNone, {"138OH.wmf", "138OH.cfm"}},
    {141, kNone, {"138OK.wmf", "138OK.cfm"}},
    {142, kNone, {"138OR.wmf", "138OR.cfm"}},
    {143, kNone, {"138PA.wmf", "138PA.cfm"}},
    {144, kNone, {"138RI.wmf", "138RI.cfm"}},
    {145, kNone, {"138SC.wmf", "138SC.cfm"}},
    {146, kNone, {"138SD.wmf", "138SD.cfm"}},
    {147, kNone, {"138TN.wmf", "138TN.cfm"}},
    {148, kNone, {"138TX.wmf", "138TX.cfm"}},
    {149, kNone, {"138UT.wmf", "138UT.cfm"}},
    {150, kNone, {"138VA.wmf", "138VA.cfm"}},
    {151, kNone, {"138VT.wmf", "138VT.cfm"}},
    {152, kNone, {"138WA.wmf", "138WA.cfm"}},
    {153, kNone, {"138WV.wmf", "138WV.cfm"}},
    {154, kNone, {"138WI.wmf", "138WI.cfm"}},
    {155, kNone, {"138WY.wmf", "138WY.cfm"}},
    {156, 22, {"128.wmf", "128p2.wmf"}},
    {157, 78, {"71.wmf", "71p2.wmf"}},
    {158, kNone, {"90AK.wmf", "90AK.cfm", "90AKp2.wmf"}},
    {159, kNone, {"90AL.wmf", "90AL.cfm", "90ALp2.wmf"}},
    {160, kNone, {"90AR.wmf", "90AR.cfm", "90ARp2.wmf"}},
    {161, kNone, {"90AZ.wmf", "90AZ.cfm", "90AZp2.wmf"}},
    {162, kNone, {"90CA.wmf", "90CA.cfm", "90CAp2.wmf"}},
    {163, kNone, {"90CO.wmf", "90CO.cfm", "90COp2.wmf"}},
    {164, kNone, {"90CT.wmf", "90CT.cfm", "90CTp2.wmf"}},
    {165, kNone, {"90DE.wmf", "90DE.cfm", "90DEp2.wmf"}},
    {166, kNone, {"90DC.wmf", "90DC.cfm", "90DCp2.wmf"}},
    {167, kNone, {"90FL.wmf", "90FL.cfm", "90FLp2.wmf"}},
    {168, kNone, {"90GA.wmf", "90GA.cfm", "90GAp2.wmf"}},
    {169, kNone, {"90HI.wmf", "90HI.cfm", "90HIp2.wmf"}},
    {170, kNone, {"90IA.wmf", "90IA.cfm", "90IAp2.wmf"}},
    {171, kNone, {"90ID.wmf", "90ID.cfm", "90IDp2.wmf"}},
    {172, kNone, {"90IL.wmf", "90IL.cfm", "90ILp2.wmf"}},
    {173, kNone, {"90IN.wmf", "90IN.cfm", "90INp2.wmf"}},
    {174, kNone, {"90KS.wmf", "90KS.cfm", "90KSp2.wmf"}},
    {175, kNone, {"90KY.wmf", "90KY.cfm", "90KYp2.wmf"}},
    {176, kNone, {"90LA.wmf", "90LA.cfm", "90LAp2.wmf"}},
    {177, kNone, {"90MA.wmf", "90MA.cfm", "90MAp2.wmf"}},
    {178, kNone, {"90MD.wmf", "90MD.cfm", "90MDp2.wmf"}},
    {179, kNone, {"90ME.wmf", "90ME.cfm", "90MEp2.wmf"}},
    {180, kNone, {"90MI.wmf", "90MI.cfm", "90MIp2.wmf"}},
    {181, kNone, {"90MN.wmf", "90MN.cfm", "90MNp2.wmf"}},
    {182, kNone, {"90MO.wmf", "90MO.cfm", "90MOp2.wmf"}},
    {183, kNone, {"90MS.wmf", "90MS.cfm", "90MSp2.wmf"}},
    {184, kNone, {"90MT.wmf", "90MT.cfm", "90MTp2.wmf"}},
    {185, kNone, {"90NC.wmf", "90NC.cfm", "90NCp2.wmf"}},
    {186, kNone, {"90ND.wmf", "90ND.cfm", "90NDp2.wmf"}},
    {187, kNone, {"90NE.wmf", "90NE.cfm", "90NEp2.wmf"}},
    {188, kNone, {"90NH.wmf", "90NH.cfm", "90NHp2.wmf"}},
    {189, kNone, {"90NJ.wmf", "90NJ.cfm", "90NJp2.wmf"}},
    {190, kNone, {"90NM.wmf", "90NM.cfm", "90NMp2.wmf"}},
    {191, kNone, {"90NV.wmf", "90NV.cfm", "90NVp2.wmf"}},
    {192, kNone, {"90NY.wmf", "90NY.cfm", "90NYp2.wmf"}},
    {193, kNone, {"90OH.wmf", "90OH.cfm", "90OHp2.wmf"}},
    {194, kNone, {"90OK.wmf", "90OK.cfm", "90OKp2.wmf"}},
    {195, kNone, {"90OR.wmf", "90OR.cfm", "90ORp2.wmf"}},
    {196, kNone, {"90PA.wmf", "90PA.cfm", "90PAp2.wmf"}},
    {197, kNone, {"90RI.wmf", "90RI.cfm", "90RIp2.wmf"}},
    {198, kNone, {"90SC.wmf", "90SC.cfm", "90SCp2.wmf"}},
    {199, kNone, {"90SD.wmf", "90SD.cfm", "90SDp2.wmf"}},
    {200, kNone, {"90TN.wmf", "90TN.cfm", "90TNp2.wmf"}},
    {201, kNone, {"90TX.wmf", "90TX.cfm", "90TXp2.wmf"}},
    {202, kNone, {"90UT.wmf", "90UT.cfm", "90UTp2.wmf"}},
    {203, kNone, {"90VA.wmf", "90VA.cfm", "90VAp2.wmf"}},
    {204, kNone, {"90VT.wmf", "90VT.cfm", "90VTp2.wmf"}},
    {205, kNone, {"90WA.wmf", "90WA.cfm", "90WAp2.wmf"}},
    {206, kNone, {"90WV.wmf", "90WV.cfm", "90WVp2.wmf"}},
    {207, kNone, {"90WI.wmf", "90WI.cfm", "90WIp2.wmf"}},
    {208, kNone, {"90WY.wmf", "90WY.cfm", "90WYp2.wmf"}},
    {209, 79, {"FarmSub.wmf"}},
    {210, kNone, {"90PR.wmf", "90PR.cfm", "90PRp2.wmf"}},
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
    {224, kNone, {"50ST.wmf", "50ST.cfm"}},
    {225, kNone, {"50WM.wmf", "50WM.cfm"}},
    {226, kNone, {"50FL.wmf", "50FL.cfm"}},
    {227, kNone, {"50HI.wmf", "50HI.cfm"}},
    {228, kNone, {"50KY.wmf", "50KY.cfm"}},
    {229, kNone, {"50LA.wmf", "50LA.cfm"}},
    {230, kNone, {"50MI.wmf", "50MIp2.wmf", "50MI.cfm"}},
    {231, kNone, {"50MO.wmf", "50MO.cfm"}},
    {232, kNone, {"50NY.wmf", "50NY.cfm"}},
    {233, kNone, {"50OK.wmf", "50OKp2.wmf", "50OK.cfm"}},
    {234, kNone, {"50TX.wmf", "50TX.cfm"}},
    {235, kNone, {"50WV.wmf", "50WV.cfm"}},
    {236, 97, {"68FL.wmf", "68FLp2.wmf"}},
    {237, 93, {"301.wmf"}},
    {238, 94, {"302.wmf"}},
    {239, 95, {"303.wmf"}},
    {240, 96, {"304.wmf"}},
    {241, 98, {"159.wmf"}},
    {242, 99, {"405.wmf"}},
    {243, 100, {"610.wmf"}},
    {244, 101, {"64TX.wmf", "64TXp2.wmf", "64TXp3.wmf"}},
    {245, kNone, {"90VI.wmf", "90VI.cfm", "90VIp2.wmf"}},
    {246, 102, {"36.wmf"}},
    {247, 103, {"37.wmf"}},
    {248, 104, {"63.wmf"}},
    {249, kNone, {"133ST.wmf", "133STP2.wmf", "133ST.cfm"}},
    {250, kNone, {"133FL.wmf", "133FLP2.wmf", "133FL.cfm"}},
    {251, kNone, {"133MT.wmf", "133MT.cfm"}},
    {252, kNone, {"133NC.wmf", "133NCP2.wmf", "133NC.cfm"}},
    {253, kNone, {"133NJ.wmf", "133NJP2.wmf", "133NJ.cfm"}},
    {254, kNone, {"133TN.wmf", "133TNP2.wmf", "133TN.cfm"}},
    {255, kNone, {"38ST.wmf", "38ST.cfm"}},
    {256, kNone, {"38AR.wmf", "38AR.cfm"}},
    {257, kNone, {"38AZ.wmf", "38AZ.cfm"}},
    {258, kNone, {"38CO.wmf", "38CO.cfm"}},
    {259, kNone, {"38MN.wmf", "38MN.cfm"}},
    {260, kNone, {"38MO.wmf", "38MO.cfm"}},
    {261, kNone, {"38MT.wmf", "38MT.cfm"}},
    {262, kNone, {"38NH.wmf", "38NH.cfm"}},
    {263, kNone, {"38OR.wmf", "38OR.cfm"}},
    {264, 105, {"87.wmf"}},
    {265, kNone, {"50NV.wmf", "50NV.cfm"}},
    {266, kNone, {"50PA.wmf", "50PA.cfm"}},
    {267, kNone, {"50IA.wmf", "50IA.cfm"}},
    {268, 107, {"155bm.wmf", "155bmp2.wmf"}},
    {269, 112, {"23.wmf"}},
    {270, kNone, {"50AR.wmf", "50AR.cfm"}},
    {271, kNone, {"50CA.wmf", "50CA.cfm"}},
    {272, kNone, {"50GA.wmf", "50GA.cfm"}},
    {273, kNone, {"50NJ.wmf", "50NJ.cfm"}},
    {274, kNone, {"50RI.wmf", "50RI.cfm"}},
    {275, 113, {"67nj.wmf", "67njp2.wmf"}},
    {276, 114, {"810.wmf"}},
    {277, 115, {"811.wmf"}},
    {278, 117, {"54.wmf"}},
    {279, 116, {"325.wmf", "325p2.wmf", "325p3.wmf"}},
    {280, kNone, {"50AL.wmf", "50AL.cfm"}},
    {281, kNone, {"50AZ.wmf", "50AZ.cfm"}},
    {282, kNone, {"50CO.wmf", "50CO.cfm"}},
    {283, kNone, {"50CT.wmf", "50CT.cfm"}},
    {284, kNone, {"50ID.wmf", "50ID.cfm"}},
    {285, kNone, {"50IL.wmf", "50IL.cfm"}},
    {286, kNone, {"50IN.wmf", "50IN.cfm"}},
    {287, kNone, {"50ME.wmf", "50ME.cfm"}},
    {288, kNone, {"50MS.wmf", "50MS.cfm"}},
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
    {301, kNone, {"50ND.wmf", "50ND.cfm"}},
    {302, kNone, {"50NE.wmf", "50NE.cfm"}},
    {303, kNone, {"50SC.wmf", "50SC.cfm"}},
    {304, kNone, {"50SD.wmf", "50SD.cfm"}},
    {305, kNone, {"50TN.wmf", "50TN.cfm"}},
    {306, kNone, {"50UT.wmf", "50UT.cfm"}},
    {307, kNone, {"50VT.wmf", "50VT.cfm"}},
    {308, kNone, {"38NY.wmf", "38NY.cfm"}},
    {309, 130, {"67.wmf"}},
    {310, 131, {"58.wmf"}},
    {311, 132, {"sl2.wmf", "sl2p2.wmf"}},
    {312, 133, {"88.wmf", "88p2.wmf", "88p3.wmf", "88p4.wmf"}},
    {313, 134, {"89.wmf", "89p2.wmf", "89p3.wmf", "89p4.wmf", "89p5.wmf"}},
    {314, 135, {"101.wmf"}},
    {315, 136, {"61ct.wmf", "61ctp2.wmf"}},
};

// Folds case so that two spellings of one name compare equal: "137ILP2.wmf" and "137ilp2.wmf" both
// become "137ILP2.WMF". The text is taken by value, so the caller's string is untouched.
std::string Upper(std::string text)
{
    // The parameter is unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char above 127 can give.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Goes from the expected list to the table by lookup, then compares sizes. The lookups catch a
// missing or altered entry, and the size check catches one that the table has in addition.
TEST(FormRemovalTable, MatchesEveryEntryWhole)
{
    // Adds up the files of the entries found, as a cross-check on the total that the distinct
    // names test also expects.
    std::size_t files = 0;
    for (const TExpectedEntry& expected : kExpected) {
        // Adds the form ID to each failure message, since the assertions inside the loop do not
        // otherwise say which row they concern.
        SCOPED_TRACE(expected.id);
        const TFormRemovalEntry* entry = FindFormRemoval(expected.id);
        // Stops the test here, because the lines below dereference the pointer.
        ASSERT_NE(entry, nullptr);
        // Guards against a lookup that returns a neighbouring row, for instance one that uses the
        // ID as an index and is thrown off by the gaps at 32, 35 and 52.
        EXPECT_EQ(entry->id, expected.id);
        // Turns the marker into an empty optional before comparing: ID 54 expects no value, ID 1
        // expects 1. A table entry that stored -1 as an actual object ID would fail here.
        EXPECT_EQ(entry->objectId, expected.objectId == kNone ? std::nullopt : std::optional<std::int32_t>(expected.objectId));
        EXPECT_EQ(entry->files, expected.files);
        files += entry->files.size();
    }
    // This counts the expected list itself, so a row dropped from both the list and the table is
    // still noticed. 312 is 315 IDs less the three gaps.
    EXPECT_EQ(std::size(kExpected), 312u);
    EXPECT_EQ(FormRemovalTable().size(), 312u);
    // When a file is added to or taken from an entry, this total and the one in the distinct names
    // test both change.
    EXPECT_EQ(files, 707u);
}

// Collects the IDs in table order and compares them with an ascending sequence, so the test fixes
// the order and the absence of duplicates as well as the set of IDs.
TEST(FormRemovalTable, IdsOneTo315ExceptThree)
{
    std::vector<int> ids;
    for (const TFormRemovalEntry& entry : FormRemovalTable()) ids.push_back(entry.id);
    std::vector<int> expected;
    // Skipping three values out of 315 leaves 312, which agrees with the table size checked above.
    for (int id = 1; id <= 315; ++id)
        if (id != 32 && id != 35 && id != 52) expected.push_back(id);
    EXPECT_EQ(ids, expected);
}

// Counts how often each object ID is used, then splits 1 to 136 into used and unused. Two forms
// sharing an object ID would mean that removing one also takes the other's menu row.
TEST(FormRemovalTable, ObjectIdsNamedOnceAndTheRestUnnamed)
{
    std::map<int, int> named;
    // Entries without an object ID are left out. A new key starts at zero, so its first use brings
    // it to 1.
    for (const TFormRemovalEntry& entry : FormRemovalTable())
        if (entry.objectId) ++named[*entry.objectId];
    // Has to come before the loop below, whose lookups insert a zero for each unused ID and would
    // raise the size to 136. The 105 used and the 31 unused IDs make up 136.
    EXPECT_EQ(named.size(), 105u);
    std::set<int> unnamed;
    for (int objectId = 1; objectId <= 136; ++objectId) {
        // A count of 2 would mean two forms name the same object ID. The message prints which one.
        EXPECT_LE(named[objectId], 1) << objectId;
        if (named[objectId] == 0) unnamed.insert(objectId);
    }
    // The object IDs that no form refers to. Giving one of them to an entry means taking it out of
    // this set and raising the count of 105.
    const std::set<int> expected{3,  5,  8,  24, 29, 33, 35, 36, 38, 39,  40,  41,  42,  43,  48, 49,
                                 50, 54, 55, 56, 57, 59, 63, 67, 75, 76, 106, 108, 109, 110, 111};
    EXPECT_EQ(unnamed, expected);
    // Map keys are sorted, so the last one is the largest. The loop has inserted keys only up to
    // 136, so a larger key could come only from the table, which the loop would not have looked
    // at.
    EXPECT_EQ(named.rbegin()->first, 136);
}

// Ties the lack of an object ID to the ID ranges of the state groups. Such entries have files to
// delete but no MENU.DAT row.
TEST(FormRemovalTable, GroupEntriesHaveNoObjectId)
{
    // The state groups: 54..208, 210, 245, 224..235, 249..263, 265..267, 270..274, 280..288, 301..308.
    auto inGroup = [](int id) {
        // 156 and 157 lie inside the first range but are ordinary forms with object IDs 22 and 78,
        // so they are cut out. The ranges cover 207 IDs in all, which is 312 less the 105 entries
        // that have an object ID.
        return (id >= 54 && id <= 208 && id != 156 && id != 157) || id == 210 || id == 245 || (id >= 224 && id <= 235) ||
               (id >= 249 && id <= 263) || (id >= 265 && id <= 267) || (id >= 270 && id <= 274) ||
               (id >= 280 && id <= 288) || (id >= 301 && id <= 308);
    };
    // Testing for equality checks both directions: a group entry with an object ID fails, and so
    // does an entry outside the groups without one. For ID 209, with object ID 79, both sides are
    // false.
    for (const TFormRemovalEntry& entry : FormRemovalTable()) EXPECT_EQ(!entry.objectId, inGroup(entry.id)) << entry.id;
}

// Requires each name to be a bare file name, so that joining it to a folder stays in that folder,
// and requires that no two entries share a file. Case is ignored because Windows file systems
// normally treat names differing only in case as one file.
TEST(FormRemovalTable, NamesArePlainAndDistinctWithoutRegardToCase)
{
    // Shared across the entries, so a name repeated in another form's list is caught as well as
    // one repeated within a list.
    std::set<std::string> seen;
    for (const TFormRemovalEntry& entry : FormRemovalTable()) {
        for (const std::string& name : entry.files) {
            // Rules out both kinds of path separator and the colon of a drive prefix. "C:145.wmf"
            // would fail here although it has no slash.
            EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
            // Rejects a name that starts with a dot. A name with no dot at all would pass, since
            // find then returns npos and not 0.
            EXPECT_NE(name.find('.'), 0u) << name;
            EXPECT_EQ(name.find(".."), std::string::npos) << name;
            // The second member of the result is false when the name was already there. A shared
            // file would disappear from one form when the other is removed.
            EXPECT_TRUE(seen.insert(Upper(name)).second) << name;
        }
    }
    // Equals the sum of the list lengths in the first test, so the same 707 names are counted
    // there with repeats and here without.
    EXPECT_EQ(seen.size(), 707u);
}

// One lookup and its expected result. When found is false, the two fields after it are not
// compared.
struct TLookupCase {
    int id;
    bool found;
    // Holds kNone both for an entry without an object ID and for a lookup that finds no entry;
    // found tells the two apart.
    int objectId;
    std::vector<std::string> files;
};

// Looks up IDs with something unusual about them: four files, the capital P in 137ILP2.wmf, the
// state entries 210 and 245 that stand apart from the main ranges, and a state entry with no
// second page file. The rest must give a null pointer.
TEST(FormRemovalTable, EdgeCases)
{
    // The failing lookups are the three gaps, the values just outside either end (0 and 316), and
    // negative numbers down to the smallest 32-bit value, where arithmetic on the ID could
    // overflow.
    const TLookupCase cases[] = {
        {6, true, 73, {"160.wmf", "160p2.wmf", "160p3.wmf", "160p4.wmf"}},
        {68, true, kNone, {"137IL.wmf", "137IL.cfm", "137ILP2.wmf"}},
        {210, true, kNone, {"90PR.wmf", "90PR.cfm", "90PRp2.wmf"}},
        {245, true, kNone, {"90VI.wmf", "90VI.cfm", "90VIp2.wmf"}},
        {251, true, kNone, {"133MT.wmf", "133MT.cfm"}},
        {0, false, kNone, {}},
        {32, false, kNone, {}},
        {35, false, kNone, {}},
        {52, false, kNone, {}},
        {316, false, kNone, {}},
        {-1, false, kNone, {}},
        {INT32_MIN, false, kNone, {}},
    };
    for (const TLookupCase& c : cases) {
        SCOPED_TRACE(c.id);
        const TFormRemovalEntry* entry = FindFormRemoval(c.id);
        // Compares presence with the expectation in both directions, so an entry that turns up for
        // ID 32 fails just as a missing one for ID 6 does.
        ASSERT_EQ(entry != nullptr, c.found);
        // A correct miss has no entry to inspect, so the loop moves on before the pointer is used.
        if (!entry) continue;
        // An empty optional becomes -1 and matches kNone, as for ID 68, while ID 6 gives 73.
        EXPECT_EQ(entry->objectId.value_or(kNone), c.objectId);
        EXPECT_EQ(entry->files, c.files);
    }
}

// The helper takes a state code and a callback and hands over one name per call. "PR" must give
// the same three names, in the same order, as table entry 210.
TEST(FormRemovalTable, RemoveStateFormFilesAsksForTheThreeFilesInOrder)
{
    std::vector<std::string> asked;
    // The callback only records the names, so the test touches no files and sees the order of the
    // calls directly.
    qmpurge::RemoveStateFormFiles("PR", [&](const std::string& name) { asked.push_back(name); });
    EXPECT_EQ(asked, (std::vector<std::string>{"90PR.wmf", "90PR.cfm", "90PRp2.wmf"}));
}

}  // namespace
