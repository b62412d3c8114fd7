#pragma once
// The application's own worker threads: reading large answers, preparing
// pictures. Not the toolkit's global pool: the toolkit splits a paint's large
// fills across that pool and waits for the pieces, so a job of ours queued
// there would hold up the frame being painted.

#include <QThreadPool>

namespace velmora::async {

QThreadPool *backgroundWork();

} // namespace velmora::async
