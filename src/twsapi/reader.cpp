// Placeholder bodies so that the rest of ostrel links while the wire client is written.
#include "twsapi/reader.h"

struct EReader::Impl {};

EReader::EReader(EClientSocket*, EReaderOSSignal*) : impl_(new Impl) {}
EReader::~EReader() = default;
void EReader::start() {}
void EReader::processMsgs() {}
