#include "core/cloud_port.h"

#include "core/transfers/transfer_port.h"

#include <mutex>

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
    bool mark_deleted_now(const std::string&) override { return false; }
    void mark_deleted(const std::string&) override {}
    bool delete_now(const std::string&) override { return false; }
};

std::mutex g_mutex;
CloudPorts g_ports;

} // namespace

const char* collection_name(Collection c)
{
    switch (c) {
    case Collection::Entries: return "entries";
    case Collection::Shortage: return "shortage";
    case Collection::Users: return "users";
    case Collection::Departments: return "departments";
    case Collection::Patterns: return "patterns";
    case Collection::TransferLogs: return "transfer_logs";
    }
    return "";
}

void install_ports(CloudPorts p)
{
    std::lock_guard lock(g_mutex);
    g_ports = std::move(p);
}

CloudPorts ports()
{
    std::lock_guard lock(g_mutex);
    if (!g_ports.records)
        g_ports.records = std::make_shared<NullRecordPort>();
    if (!g_ports.accounts)
        g_ports.accounts = std::make_shared<NullAccountPort>();
    if (!g_ports.transfers)
        g_ports.transfers = make_unavailable_transfer_port();
    return g_ports;
}

std::shared_ptr<TransferPort> transfer_port() { return ports().transfers; }

} // namespace zorvik
