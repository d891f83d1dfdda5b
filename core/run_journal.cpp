// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/run_journal.h"

namespace caltrim {

void noteTestPoint(RunJournal* journal, const HostRecord& record) {
    if (journal != nullptr) journal->setTestPoint(record.working);
}

void noteFirmware(RunJournal* journal, const std::string& firmware) {
    if (journal != nullptr) journal->setFirmware(firmware);
}

void noteFactorsUsed(RunJournal* journal, int slot,
                     std::vector<std::pair<std::string, double>> values) {
    if (journal != nullptr) journal->addFactors({slot, std::move(values)});
}

void note(RunJournal* journal, const std::string& key, const std::string& value) {
    if (journal != nullptr) journal->note(key, value);
}

} // namespace caltrim
