// First, Last, MoveBy, Refresh.

#include "platform/db/dataset/DataSet.h"

namespace platform::db {

// Moves the active record inside the window and fetches from the cursor once a move passes its
// edge. The moves and Refresh start with CheckBrowseMode, which posts a modified record or cancels
// an unmodified one, so they never leave a pending edit behind.
void TDataSet::First()
{
    CheckBrowseMode();
    DoBeforeScroll();
    try {
        ReadFirstWindow();
    } catch (...) {
        // The controls must hear of the changed window even when reading fails, so the event goes
        // out before the error passes on.
        bof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Last()
{
    CheckBrowseMode();
    DoBeforeScroll();
    try {
        ClearBuffers();
        InternalLast();
        if (FetchPrior()) GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    eof_ = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Next()
{
    if (state_ == dsBlockRead)
        BlockReadNext();
    else
        MoveBy(1);
}

int TDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    DoBeforeScroll();
    int moved = 0;
    int shift = 0;
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        // Only a failed fetch sets a flag again: landing on the last record leaves eof_ false
        // until a further step forward finds nothing.
        bof_ = false;
        eof_ = false;
        for (; distance > 0; --distance) {
            if (activeRecord_ < recordCount_ - 1) {
                ++activeRecord_;
            } else {
                // Taken before the fetch, which can fill the window. With 3 full slots and slot 2
                // active, one step keeps slot 2 and gives shift -1; with 2 of 3 filled, the active
                // slot goes from 1 to 2 and shift stays 0.
                const bool full = recordCount_ == bufferCount_;
                if (!FetchNext()) {
                    eof_ = true;
                    break;
                }
                if (full)
                    --shift;
                else
                    ++activeRecord_;
            }
            ++moved;
        }
        for (; distance < 0; ++distance) {
            if (activeRecord_ > 0) {
                --activeRecord_;
            } else {
                const bool full = recordCount_ == bufferCount_;
                if (!FetchPrior()) {
                    bof_ = true;
                    break;
                }
                if (full)
                    ++shift;
                else
                    --activeRecord_;
            }
            --moved;
        }
        // Reaching an end without a move is news too: controls show Bof and Eof.
        if (moved != 0 || bof_ || eof_) DataEvent(deDataSetScroll, nullptr, shift);
    }
    DoAfterScroll();
    return moved;
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    DoBeforeRefresh();
    UpdateCursorPos();
    InternalRefresh();
    Resync(false, false);
    DoAfterRefresh();
}

}  // namespace platform::db
