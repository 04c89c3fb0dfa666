// Part of the simulated camera: its sensor, which takes the frames and draws their pictures.
//
// It works as a V4L2 driver does: a frame is due every 1/FPS s from STREAMON; each due frame
// fills the oldest buffer the program has queued and waits there, oldest first, until the program
// dequeues it; a frame that finds no queued buffer is dropped. Frames are numbered in the order
// they fill a buffer, so a reader that keeps up sees every number once. A picture is drawn only
// as its frame is dequeued.
#pragma once

#include "Device.h"
#include "FaultRules.h"

namespace fakecam {

// Lets the sensor catch up with the clock: every frame due by now fills the oldest queued
// buffer, or is dropped when none is queued.
void Advance(Device &d, int64_t now);
// Draws the still pictures a stream's frames are made of, and makes room for what a frame needs
// besides; throws std::bad_alloc when there is no memory for them.
void DrawStillPictures(Device &d);
// Turns the buffer's memory into the picture of its frame, as the faults spoil it.
void Render(Device &d, int index, FrameFaults faults);

} // namespace fakecam
