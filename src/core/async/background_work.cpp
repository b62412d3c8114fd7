#include "async/background_work.h"

namespace velmora::async {

QThreadPool *backgroundWork()
{
    static QThreadPool pool;
    return &pool;
}

} // namespace velmora::async
