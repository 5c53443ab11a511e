#include "links/link_worker.h"

LinkWorker::~LinkWorker() = default;

QList<QByteArray> LinkWorker::take_chunks()
{
    return {};
}

QString LinkWorker::link_loss() const
{
    return {};
}

void LinkWorker::publish_chunk(const QByteArray &chunk)
{
    emit received_data(chunk);
}
