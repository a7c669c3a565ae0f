#include "scene/LuaSceneScript.h"

#include <algorithm>
#include <new>

#include "engine/Platform.h"

const char LuaSceneScript::className[] = "LuaSceneScript";

// The 90 rows in the order scripts and the client rely on. LuaNetMsgQuery and
// ScreenToWorld have two rows each, bound to the same function; hooks are
// called through the virtual table, so a client override answers every row
// of its slot.
const MethodEntry<LuaSceneScript> LuaSceneScript::methods[] = {
    {"OpenTalkWnd", &LuaSceneScript::OpenTalkWnd},
    {"OpenTalkWndOff_L", &LuaSceneScript::OpenTalkWndOff_L},
    {"SendMsgLua", &LuaSceneScript::SendMsgLua},
    {"Stop", &LuaSceneScript::Stop},
    {"OnStepEnd", &LuaSceneScript::OnStepEnd},
    {"AllWaitMilSec", &LuaSceneScript::AllWaitMilSec},
    {"WaitMilSec", &LuaSceneScript::WaitMilSec},
    {"AddMainWaitMilSec", &LuaSceneScript::AddMainWaitMilSec},
    {"EndWaitMain", &LuaSceneScript::EndWaitMain},
    {"SetControlMouse", &LuaSceneScript::SetControlMouse},
    {"RoleSetQuery", &LuaSceneScript::RoleSetQuery},
    {"SetHideCtrl", &LuaSceneScript::SetHideCtrl},
    {"SetCanUseEsc", &LuaSceneScript::SetCanUseEsc},
    {"AwardTip", &LuaSceneScript::AwardTip},
    {"AftSecCanUseEsc", &LuaSceneScript::AftSecCanUseEsc},
    {"SoundPostEvent", &LuaSceneScript::SoundPostEvent},
    {"SetShakeScreen", &LuaSceneScript::SetShakeScreen},
    {"SetCallProcessTimerMil", &LuaSceneScript::SetCallProcessTimerMil},
    {"AddButton", &LuaSceneScript::AddButton},
    {"DelButton", &LuaSceneScript::DelButton},
    {"CreateTimer", &LuaSceneScript::CreateTimer},
    {"SetDarkScreen", &LuaSceneScript::SetDarkScreen},
    {"SetLightScreen", &LuaSceneScript::SetLightScreen},
    {"GetMapIDDoc", &LuaSceneScript::GetMapIDDoc},
    {"SetQutMode", &LuaSceneScript::SetQutMode},
    {"InitProgress", &LuaSceneScript::InitProgress},
    {"DeleteProgress", &LuaSceneScript::DeleteProgress},
    {"ChangeSceneColor", &LuaSceneScript::ChangeSceneColor},
    {"DoFileNew", &LuaSceneScript::DoFileNew},
    {"GetRootPath", &LuaSceneScript::GetRootPath},
    {"AddScreenEffect", &LuaSceneScript::AddScreenEffect},
    {"DeleteScreenEffect", &LuaSceneScript::DeleteScreenEffect},
    {"AddEffect", &LuaSceneScript::AddEffect},
    {"CleanEffect", &LuaSceneScript::CleanEffect},
    {"CreateObject", &LuaSceneScript::CreateObject},
    {"GetObject", &LuaSceneScript::GetObject},
    {"CleanObject", &LuaSceneScript::CleanObject},
    {"SetViewPosition", &LuaSceneScript::SetViewPosition},
    {"SetViewPosByCell", &LuaSceneScript::SetViewPosByCell},
    {"SetCurStep", &LuaSceneScript::SetCurStep},
    {"SetCtrlView", &LuaSceneScript::SetCtrlView},
    {"SetShowNpc", &LuaSceneScript::SetShowNpc},
    {"SetShowNpcType", &LuaSceneScript::SetShowNpcType},
    {"GetCurStep", &LuaSceneScript::GetCurStep},
    {"GetMarryLines", &LuaSceneScript::GetMarryLines},
    {"OpenQRCodeShop", &LuaSceneScript::OpenQRCodeShop},
    {"SetMapMark", &LuaSceneScript::SetMapMark},
    {"SetPosById", &LuaSceneScript::SetPosById},
    {"OpenInnerWeb", &LuaSceneScript::OpenInnerWeb},
    {"CloseInnerWeb", &LuaSceneScript::CloseInnerWeb},
    {"CallAddLuaEffect", &LuaSceneScript::CallAddLuaEffect},
    {"CallDelLuaEffect", &LuaSceneScript::CallDelLuaEffect},
    {"CallCompleteLuaEffect", &LuaSceneScript::CallCompleteLuaEffect},
    {"SetCameraScale", &LuaSceneScript::SetCameraScale},
    {"SetHeroShow", &LuaSceneScript::SetHeroShow},
    {"DoFileEx", &LuaSceneScript::DoFileEx},
    {"LuaNetMsgQuery", &LuaSceneScript::LuaNetMsgQuery},
    {"WndMgrQuery", &LuaSceneScript::WndMgrQuery},
    {"LuaFunctionQuery", &LuaSceneScript::LuaFunctionQuery},
    {"ItemSetQuery", &LuaSceneScript::ItemSetQuery},
    {"ItemPackageMgrQuery", &LuaSceneScript::ItemPackageMgrQuery},
    {"TimeManagerQuery", &LuaSceneScript::TimeManagerQuery},
    {"LogMyMsg", &LuaSceneScript::LogMyMsg},
    {"DebugMsg", &LuaSceneScript::DebugMsg},
    {"AddMsg", &LuaSceneScript::AddMsg},
    {"SubWndChangerQuery", &LuaSceneScript::SubWndChangerQuery},
    {"SendLuaMsg", &LuaSceneScript::SendLuaMsg},
    {"GetFormatImg", &LuaSceneScript::GetFormatImg},
    {"TechnologyNumber", &LuaSceneScript::TechnologyNumber},
    {"GetFormatNumberText", &LuaSceneScript::GetFormatNumberText},
    {"GetRechargePlatform", &LuaSceneScript::GetRechargePlatform},
    {"BuyMonthCard", &LuaSceneScript::BuyMonthCard},
    {"CheckLawlessWord", &LuaSceneScript::CheckLawlessWord},
    {"SaveDataToFile", &LuaSceneScript::SaveDataToFile},
    {"ReadDataFromFile", &LuaSceneScript::ReadDataFromFile},
    {"OpenInnerWebView", &LuaSceneScript::OpenInnerWebView},
    {"LuaNetMsgQuery", &LuaSceneScript::LuaNetMsgQuery},
    {"QueryQRCodeShopInfoByActivityCenterID", &LuaSceneScript::QueryQRCodeShopInfoByActivityCenterID},
    {"GetGetRealUrl", &LuaSceneScript::GetGetRealUrl},
    {"GetTotemLuaData", &LuaSceneScript::GetTotemLuaData},
    {"SaveImg", &LuaSceneScript::SaveImg},
    {"GuideTipsCall", &LuaSceneScript::GuideTipsCall},
    {"PlayUiSound", &LuaSceneScript::PlayUiSound},
    {"IsInCrossServer", &LuaSceneScript::IsInCrossServer},
    {"ScreenToWorld", &LuaSceneScript::ScreenToWorld},
    {"WorldToScreen", &LuaSceneScript::WorldToScreen},
    {"ScreenToWorld", &LuaSceneScript::ScreenToWorld},
    {"CellToScreen", &LuaSceneScript::CellToScreen},
    {"InitResourceLoading_L", &LuaSceneScript::InitResourceLoading_L},
    {"UpdateWebShare_L", &LuaSceneScript::UpdateWebShare_L},
    {nullptr, nullptr},
};

LuaSceneScript::LuaSceneScript() = default;

LuaSceneScript::LuaSceneScript(lua_State*) : curStep(0), heroShow(false) {}

LuaSceneScript* LuaSceneScript::LuaNew(lua_State* L) { return new (std::nothrow) LuaSceneScript(L); }

void LuaSceneScript::RegisterMethods(lua_State* L, int tableIndex, lua_CFunction dispatcher) {
    ClassBinder<LuaSceneScript>::RegisterMethods(L, tableIndex, dispatcher);
}

bool LuaSceneScript::CanUseEscNow() const {
    return canUseEsc && platform::GetTickCount() >= escAllowedAt;
}

bool LuaSceneScript::IsNpcTypeHidden(uint32_t type) const {
    return std::find(hiddenNpcTypes.rbegin(), hiddenNpcTypes.rend(), type) != hiddenNpcTypes.rend();
}

void LuaSceneScript::ResetState() {
    mainThread = nullptr;
    mainRef = 0;
    listener = nullptr;
    roleSet = nullptr;
    shakeRequest = nullptr;
    progress = nullptr;
    talkWnd = nullptr;
    controlMouse = false;
    hideCtrl = false;
    canUseEsc = false;
    shade = 0;
    darkScreen = false;
    qutMode = false;
    buttonValues[0] = 0;
    buttonValues[1] = 0;
    state = 0;
    repeatCount = 0;
    repeatInterval = 0;
    ctrlView = false;
    showNpc = false;
    curStep = -1;
    heroShow = true;
}

// ---- lifecycle ----------------------------------------------------------------
LuaSceneScript::~LuaSceneScript() { ClassBinder<LuaSceneScript>::Invalidate(this); }  // SB_PENDING
void LuaSceneScript::InitThread(lua_State*) {}  // SB_PENDING
bool LuaSceneScript::Start(const std::string&, unsigned, unsigned, IScriptListener*, bool) { return false; }  // SB_PENDING
void LuaSceneScript::Process() {}  // SB_PENDING
void LuaSceneScript::Finish() { state = 1; }  // SB_PENDING
void LuaSceneScript::Cleanup(lua_State*) {}  // SB_PENDING
void LuaSceneScript::StopCoroutines() {}  // SB_PENDING
void LuaSceneScript::EndAllWaits() {}  // SB_PENDING
lua_State* LuaSceneScript::NewCoroutine() { return nullptr; }  // SB_PENDING
void LuaSceneScript::ReleaseCoroutine(lua_State*) {}  // SB_PENDING
bool LuaSceneScript::OwnsThread(lua_State* thread) const { return thread == mainThread || coroutines.count(thread); }  // SB_PENDING
bool LuaSceneScript::ResumeMain() { return false; }  // SB_PENDING
int LuaSceneScript::NotifyCreatePlayer(lua_State*) { return -1; }  // SB_PENDING
void LuaSceneScript::OnClickLuaButton(int) {}  // SB_PENDING
