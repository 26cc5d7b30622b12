#include "core/cloud_port.h"

#include "core/transfers/transfer_port.h"


namespace zorvik {
namespace {

class NullRecordPort final : public RecordPort {
public:
    void changed(Collection, const RecordKey&) override {}
    void deleted(Collection, const RecordKey&) override {}
    void all_departments_changed() override {}
    void user_status(const std::string&, int, const std::string&, const std::string&, int) override {}
    void force_full_upload() override {}
};

class NullAccountPort final : public AccountPort {
public:
    void create_account(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    // The blocking calls answer false, so a caller doesn't take an absent cloud for a confirmed
    // mark or delete.
    bool mark_deleted_now(const std::string&) override { return false; }
    void mark_deleted(const std::string&) override {}
    bool delete_now(const std::string&) override { return false; }
};

} // namespace

const char* collection_name(Collection c)
{
    switch (c) {
    case Collection::Entries:
        return "entries";
    case Collection::Shortage:
        return "shortage";
    case Collection::Users:
        return "users";
    case Collection::Departments:
        return "departments";
    case Collection::Patterns:
        return "patterns";
    case Collection::TransferLogs:
        return "transfer_logs";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

CloudPorts filled(CloudPorts p)
{
    // The no-op ports keep no state, so every store may share them.
    static const auto no_records = std::make_shared<NullRecordPort>();
    static const auto no_accounts = std::make_shared<NullAccountPort>();
    static const auto no_transfers = make_unavailable_transfer_port();
    // Ports already set are kept. Since p is a copy, the caller's own struct keeps its empty
    // members unless it takes the result.
    if (!p.records)
        p.records = no_records;
    if (!p.accounts)
        p.accounts = no_accounts;
    if (!p.transfers)
        p.transfers = no_transfers;
    return p;
}

} // namespace zorvik
