#pragma once
// The remote protocol as the server defines it. Every message, request or reply, is framed
// the same way (integers little-endian):
//
//   offset  size  field
//        0     4  total length of the message, header included (unsigned)
//        4     2  request code (requests) or result code (replies): 0 success,
//                 11284 a callback question of the server, else an engine error code
//        6     4  payload length (unsigned)
//       10     n  payload: items, each a 4-byte length (unsigned) and that many bytes
//
// Outside the connect and reconnect exchanges a compressed session replaces the item
// sequence by its zlib stream (level 9), both ways. An error reply carries six string
// items: user, database, table, field, index, message text.
//
// A request marked "reply not given" has a reply whose shape no server trace has fixed yet:
// the client reads the shape of its family, and a trace corrects it here.

#include <cstddef>
#include <cstdint>

namespace vellum::remote {

constexpr std::size_t HeaderSize = 10;
constexpr std::size_t TotalLengthOffset = 0;
constexpr std::size_t CodeOffset = 4;
constexpr std::size_t PayloadLengthOffset = 6;
constexpr std::size_t ItemLengthSize = 4;

// Messages move in pieces of at most this many bytes; buffers grow in steps.
constexpr std::size_t PieceSize = 65536;
constexpr std::size_t BufferStep = 32768;
// Default of the largest reply a session accepts (a session setting).
constexpr std::uint32_t DefaultMaxMessageSize = 256u << 20;

// Versions are version x 10000; a server that sends none counts as 30300.
constexpr std::int64_t ClientVersion = 33000;
constexpr std::int64_t VersionlessServer = 30300;
// The session parameters carry LockProtocol from this server version on.
constexpr std::int64_t LockProtocolVersion = 30400;
// The table state carries its read-only item, and field descriptors their computed
// expressions, from this version on.
constexpr std::int64_t ReadOnlyItemVersion = 30800;
constexpr std::int64_t ComputedFieldVersion = 30800;
// Table definitions and the cursor's open carry the full-text index settings (slot 32, stop
// words, character sets), and filter trees travel in the current flat layout, from 30400.
constexpr std::int64_t TextParamsVersion = 30400;
constexpr std::int64_t CurrentFlatFormVersion = 30400;
// An expression filter's request carries its EstimateCosts flag from this version on.
constexpr std::int64_t EstimateCostsVersion = 31100;

constexpr std::uint32_t DefaultPort = 12005;
constexpr std::uint32_t DefaultTimeoutSeconds = 300;
constexpr const char* LoopbackAddress = "127.0.0.1";

// Limits of the shapes the replies carry.
constexpr std::size_t MaxStringItem = 255;
constexpr std::size_t ErrorStringCount = 6;

// Request codes (117 to 119 are unused).
constexpr std::uint16_t REQUEST_RECONNECT = 0;
constexpr std::uint16_t REQUEST_LOGIN = 1;
constexpr std::uint16_t REQUEST_LOGOUT = 2;
constexpr std::uint16_t REQUEST_SESSIONPARAMS = 3;
constexpr std::uint16_t REQUEST_GETTABLENAMES = 4;
constexpr std::uint16_t REQUEST_OPENDATADIR = 5;
constexpr std::uint16_t REQUEST_CLOSEDATADIR = 6;
constexpr std::uint16_t REQUEST_ADDPASSWORD = 7;
constexpr std::uint16_t REQUEST_DELPASSWORD = 8;
constexpr std::uint16_t REQUEST_DELALLPASSWORDS = 9;
constexpr std::uint16_t REQUEST_GETDBNAMES = 10;
constexpr std::uint16_t REQUEST_STARTTXN = 11;
constexpr std::uint16_t REQUEST_COMMITTXN = 12;
constexpr std::uint16_t REQUEST_ROLLBACKTXN = 13;
constexpr std::uint16_t REQUEST_CREATECURSOR = 14;
constexpr std::uint16_t REQUEST_OPENCURSOR = 15;
constexpr std::uint16_t REQUEST_CLOSECURSOR = 16;
constexpr std::uint16_t REQUEST_CLONECURSOR = 17;
constexpr std::uint16_t REQUEST_FREECURSOR = 18;
constexpr std::uint16_t REQUEST_SETINDEXNAME = 19;
constexpr std::uint16_t REQUEST_SETTOBEGIN = 20;   // reply not given: a position reply
constexpr std::uint16_t REQUEST_SETTOEND = 21;     // reply not given: a position reply
constexpr std::uint16_t REQUEST_SETTORECNO = 22;   // reply not given: reached (1), a position reply
constexpr std::uint16_t REQUEST_SETTOCURSOR = 23;  // reply not given: result (2), a position reply
constexpr std::uint16_t REQUEST_GETCURRECORD = 24;
constexpr std::uint16_t REQUEST_CLONECURRECORD = 25;
constexpr std::uint16_t REQUEST_GETNEXTRECORD = 26;
constexpr std::uint16_t REQUEST_GETPRIORRECORD = 27;
constexpr std::uint16_t REQUEST_APPENDRECORD = 28;
constexpr std::uint16_t REQUEST_MODIFYRECORD = 29;
constexpr std::uint16_t REQUEST_DELETERECORD = 30;
constexpr std::uint16_t REQUEST_FLUSHBUFFERS = 31;
constexpr std::uint16_t REQUEST_FLUSHOSBUFFERS = 32;
constexpr std::uint16_t REQUEST_REFRESH = 33;
constexpr std::uint16_t REQUEST_SETTOBOOKMARK = 34;
constexpr std::uint16_t REQUEST_FIND = 35;
constexpr std::uint16_t REQUEST_SETRANGE = 36;
constexpr std::uint16_t REQUEST_RESETRANGE = 37;
constexpr std::uint16_t REQUEST_TABLEISLOCKED = 38;
constexpr std::uint16_t REQUEST_RECORDISLOCKED = 39;
constexpr std::uint16_t REQUEST_WRITELOCKTABLE = 40;
constexpr std::uint16_t REQUEST_WRITEUNLOCKTABLE = 41;
constexpr std::uint16_t REQUEST_WRITEUNLOCKRECORD = 42;
constexpr std::uint16_t REQUEST_LOCKSEMAPHORE = 43;
constexpr std::uint16_t REQUEST_UNLOCKSEMAPHORE = 44;
constexpr std::uint16_t REQUEST_GETDATAHEADER = 45;
constexpr std::uint16_t REQUEST_TABLEEXISTS = 46;
constexpr std::uint16_t REQUEST_PROGRESSCALLBACK = 47;
constexpr std::uint16_t REQUEST_CREATETABLE = 48;
constexpr std::uint16_t REQUEST_RESTRUCTURETABLE = 49;
constexpr std::uint16_t REQUEST_REPAIRTABLE = 50;
constexpr std::uint16_t REQUEST_UPGRADETABLE = 51;
constexpr std::uint16_t REQUEST_EMPTYTABLE = 52;
constexpr std::uint16_t REQUEST_DELETETABLE = 53;
constexpr std::uint16_t REQUEST_RENAMETABLE = 54;
constexpr std::uint16_t REQUEST_OPTIMIZETABLE = 55;
constexpr std::uint16_t REQUEST_COPYTABLE = 56;
constexpr std::uint16_t REQUEST_ADDPRIMARYINDEX = 57;
constexpr std::uint16_t REQUEST_ADDSECONDARYINDEX = 58;
constexpr std::uint16_t REQUEST_DELETEINDEX = 59;
constexpr std::uint16_t REQUEST_DELETEALLINDEXES = 60;
constexpr std::uint16_t REQUEST_SUPPRESSAUTOINC = 61;
constexpr std::uint16_t REQUEST_OPENBLOB = 62;
constexpr std::uint16_t REQUEST_FREEBLOB = 63;
constexpr std::uint16_t REQUEST_FREEALLBLOBS = 64;
constexpr std::uint16_t REQUEST_GETBLOB = 65;
constexpr std::uint16_t REQUEST_PUTBLOB = 66;
constexpr std::uint16_t REQUEST_TRUNCATEBLOB = 67;
constexpr std::uint16_t REQUEST_GETBLOBSIZE = 68;
constexpr std::uint16_t REQUEST_ADDEXPRFILTER = 69;
constexpr std::uint16_t REQUEST_ADDCALLBACKFILTER = 70;
constexpr std::uint16_t REQUEST_DROPFILTER = 71;
constexpr std::uint16_t REQUEST_ACTIVATEFILTER = 72;
constexpr std::uint16_t REQUEST_DEACTIVATEFILTER = 73;
constexpr std::uint16_t REQUEST_GETFILTEROPTIMIZELEVEL = 74;
constexpr std::uint16_t REQUEST_CALLBACKRESPONSE = 75;
constexpr std::uint16_t REQUEST_CREATESTMT = 76;
constexpr std::uint16_t REQUEST_PREPARESTMT = 77;
constexpr std::uint16_t REQUEST_SETSTMTPARAMS = 78;
constexpr std::uint16_t REQUEST_EXECUTESTMT = 79;
constexpr std::uint16_t REQUEST_FREESTMT = 80;
constexpr std::uint16_t REQUEST_SAVERESULT = 81;
constexpr std::uint16_t REQUEST_CONNECTPARAMS = 82;
constexpr std::uint16_t REQUEST_BEGINBUFFERLOAD = 83;
constexpr std::uint16_t REQUEST_ENDBUFFERLOAD = 84;
constexpr std::uint16_t REQUEST_BEGINBUFFERSAVE = 85;
constexpr std::uint16_t REQUEST_ENDBUFFERSAVE = 86;
constexpr std::uint16_t REQUEST_GETUSERNAMES = 87;
constexpr std::uint16_t REQUEST_ADDUSER = 88;
constexpr std::uint16_t REQUEST_MODIFYUSER = 89;
constexpr std::uint16_t REQUEST_DELETEUSER = 90;
constexpr std::uint16_t REQUEST_GETUSER = 91;
constexpr std::uint16_t REQUEST_ADDDB = 92;
constexpr std::uint16_t REQUEST_MODIFYDB = 93;
constexpr std::uint16_t REQUEST_DELETEDB = 94;
constexpr std::uint16_t REQUEST_GETDB = 95;
constexpr std::uint16_t REQUEST_GETDBUSERNAMES = 96;
constexpr std::uint16_t REQUEST_ADDDBUSER = 97;
constexpr std::uint16_t REQUEST_MODIFYDBUSER = 98;
constexpr std::uint16_t REQUEST_DELETEDBUSER = 99;
constexpr std::uint16_t REQUEST_GETDBUSER = 100;
constexpr std::uint16_t REQUEST_MODIFYCONFIG = 101;
constexpr std::uint16_t REQUEST_GETCONFIG = 102;
constexpr std::uint16_t REQUEST_GETLOG = 103;
constexpr std::uint16_t REQUEST_STARTSERVER = 104;
constexpr std::uint16_t REQUEST_STOPSERVER = 105;
constexpr std::uint16_t REQUEST_GETUPTIME = 106;
constexpr std::uint16_t REQUEST_GETMEMORYUSAGE = 107;
constexpr std::uint16_t REQUEST_GETMAINPORT = 108;
constexpr std::uint16_t REQUEST_GETADMINPORT = 109;
constexpr std::uint16_t REQUEST_GETSESSIONS = 110;
constexpr std::uint16_t REQUEST_GETCONNECTEDSESSIONS = 111;
constexpr std::uint16_t REQUEST_GETSESSIONINFO = 112;
constexpr std::uint16_t REQUEST_DISCONNECTSESSION = 113;
constexpr std::uint16_t REQUEST_REMOVESESSION = 114;
constexpr std::uint16_t REQUEST_IMPORTTABLE = 115;
constexpr std::uint16_t REQUEST_EXPORTTABLE = 116;
constexpr std::uint16_t REQUEST_TEXTINDEXPARAMS = 120;
constexpr std::uint16_t REQUEST_BACKUPTABLE = 121;
constexpr std::uint16_t REQUEST_RESTORETABLE = 122;
constexpr std::uint16_t REQUEST_READRECORDBLOCK = 123;  // reply not given: a read-ahead reply
constexpr std::uint16_t REQUEST_CANCELRECORD = 124;
constexpr std::uint16_t REQUEST_GETMAINADDRESS = 125;
constexpr std::uint16_t REQUEST_GETADMINADDRESS = 126;
constexpr std::uint16_t REQUEST_GETSERVERNAME = 127;
constexpr std::uint16_t REQUEST_SETTORECBUF = 128;
constexpr std::uint16_t REQUEST_READNEXTRECORDBLOCK = 129;
constexpr std::uint16_t REQUEST_READPRIORRECORDBLOCK = 130;
constexpr std::uint16_t REQUEST_READFIRSTRECORDBLOCK = 131;
constexpr std::uint16_t REQUEST_READLASTRECORDBLOCK = 132;
constexpr std::uint16_t REQUEST_READABSOLUTERECORDBLOCK = 133;
constexpr std::uint16_t REQUEST_READBOOKMARKRECORDBLOCK = 134;
constexpr std::uint16_t REQUEST_REFRESHRECORDBLOCK = 135;
constexpr std::uint16_t REQUEST_ADDRECORDBLOCK = 136;
constexpr std::uint16_t REQUEST_UPDATERECORDBLOCK = 137;
constexpr std::uint16_t REQUEST_DELETERECORDBLOCK = 138;

constexpr std::uint16_t LastRequestCode = 138;

}  // namespace vellum::remote
