// Process-wide flags, exported by name so that modules can read them.
#include "lantern/lantern.h"

extern "C" {

int lanterndDebug, InvDebugFlag, DBGFlag, DBGReportFlag, SHDBGFlag, SHDDBGFlag, PDBGFlag, MDBGFlag,
    THDBGFlag, NoOwnFlag, procDBGFlag, PAMFlag, ReqDbgFlag, listenDBGFlag, mailDBGFlag, sfcbDBGFlag,
    FileOffFlag, DebugDaemonFlag, GoingDownFlag;
int LANTERNInitializing = 1;
int MethodDebug, WorkerDebug, PostDebug, PutDebug, ReplyDebug;

int GetLanternDebugFlag(void) {
    return lanterndDebug;
}
int GetInvDebugFlag(void) {
    return InvDebugFlag;
}
int GetDBGFlag(void) {
    return DBGFlag;
}
int GetDBGReportFlag(void) {
    return DBGReportFlag;
}
int GetSHDBGFlag(void) {
    return SHDBGFlag;
}
int GetSHDDBGFlag(void) {
    return SHDDBGFlag;
}
int GetPDBGFlag(void) {
    return PDBGFlag;
}
int GetMDBGFlag(void) {
    return MDBGFlag;
}
int GetTHDBGFlag(void) {
    return THDBGFlag;
}
int GetNoOwnFlag(void) {
    return NoOwnFlag;
}
int GetProcDBGFlag(void) {
    return procDBGFlag;
}
int GetDbgSFCB(void) {
    return sfcbDBGFlag;
}
int GetDebugDaemonFlag(void) {
    return DebugDaemonFlag;
}

}  // extern "C"
