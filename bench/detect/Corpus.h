#pragma once

#include <QString>
#include <QStringList>

// Realistic captured message heads: a browser's requests and the responses it received on an
// ordinary browsing session, most of them of no interest, some naming media of the monitored site.
namespace DetectCorpus {

QStringList messages();
// The share of messages that name a media URL the analysis hands on.
double matchingShare();

} // namespace DetectCorpus
