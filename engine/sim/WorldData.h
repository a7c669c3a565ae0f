// Test and scene-player API for the simulated engine's data: animations,
// portraits, marriage lines, the scene record and map-object data records.
// Everything set here is emptied by sim::ResetWorld.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Graphics.h"
#include "engine/RoleModule.h"

namespace sim {

// --- animations (graphic data) ---------------------------------------------
// Adds (or replaces) the animation of a section of an animation file with
// one frame per size. CGameDataSet::GetDataAni finds it by file and section,
// ignoring case and treating '\' and '/' alike.
void AddAnimation(const std::string& file, const std::string& section,
                  std::vector<C3_POS> frameSizes);
void RemoveAnimation(const std::string& file, const std::string& section);
// Journal target of an animation: "ani:<file>#<section>" as added.
std::string AnimationTarget(const std::string& file, const std::string& section);

// --- game data -------------------------------------------------------------
// The face animation GetDefaultFaceAni returns (none after a reset).
void SetDefaultFaceAni(std::vector<C3_POS> frameSizes);
void ClearDefaultFaceAni();
// An animation for PortraitData::GetPortraitAni(face, style, ...).
void AddPortraitAni(unsigned face, unsigned style, std::vector<C3_POS> frameSizes);

// --- game interface ----------------------------------------------------------
// Makes GameInterface::ShowPortrait succeed for that key.
void AddPortrait(unsigned key);
// Lines for GameInterface::GetMarryLine / GetMarryLineAlt (unset: left alone).
void SetMarryLine(int index, std::string text);
void SetMarryLineAlt(int index, std::string text);
// The world-owned scene record GetSceneRecord hands out (present after a
// reset; absent makes GetSceneRecord return null).
void SetSceneRecordPresent(bool present);
GameSceneRecord& SceneRecord();

// --- role data set (map-object data records) ----------------------------------
// QueryMergeObjData(dataId) finds the record whose id is dataId.
void AddMergeObjData(const MergeObjData& data);
// QueryMergeObjDataByDir(key, direction) / QuerySingleObjData(key, direction)
// find the record added under exactly that key and direction.
void AddMergeObjDirData(uint32_t key, uint32_t direction, const MergeObjDirData& data);
void AddSingleObjData(uint32_t key, uint32_t direction, const SingleObjData& data);

// --- base services -----------------------------------------------------------
// True when NotifyDelete was called with that address since the last reset.
bool WasNotifiedDelete(const void* object);

}  // namespace sim
