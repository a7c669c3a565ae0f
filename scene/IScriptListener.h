// The client's listener, handed to a scene when it starts. The library calls
// only OnStepEnd.
#pragma once

class IScriptListener {
public:
    virtual ~IScriptListener() = default;
    // A scene script reported the end of a step; goOn false means the scene
    // has already finished.
    virtual void OnStepEnd(int step, bool goOn) = 0;
};
