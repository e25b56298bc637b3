/*
 * Switches a connection on and off and keeps the list of datasets that use it. SetConnected
 * ignores a value that already holds and otherwise runs the derived class's work between two
 * events. Each list entry is paired with a free notification: registering makes both, and
 * unregistering or destroying the connection ends both.
 */
#include "platform/data/Connection.h"

#include <algorithm>

#include "platform/data/DbConsts.h"

namespace data {

const TClassInfo& TCustomConnection::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TCustomConnection", &TComponent::StaticClass());
    i.Props.push_back(OrdProp("Connected", TPropKind::Bool, &TCustomConnection::Connected,
                              &TCustomConnection::SetConnected));
    return i;
  }();
  return info;
}

TCustomConnection::TCustomConnection(TComponent* owner) : TComponent(owner) {}

TCustomConnection::~TCustomConnection() {
  for (TDataSet* client : clients_) RemoveFreeNotification(client);
}

void TCustomConnection::SetConnected(bool value) {
  if (InState(csLoading)) {
    streamedConnected_ = value;
    return;
  }
  if (value == Connected()) return;
  auto fire = [this](const std::function<void(TCustomConnection&)>& event) {
    if (event) event(*this);
  };
  if (value) {
    fire(BeforeConnect);
    DoConnect();
    connected_ = true;
    fire(AfterConnect);
  } else {
    fire(BeforeDisconnect);
    DoDisconnect();
    // Reached only when DoDisconnect returned: if it throws, connected_ stays true and
    // AfterDisconnect is not fired.
    connected_ = false;
    fire(AfterDisconnect);
  }
}

TDataSet* TCustomConnection::DataSets(int index) const {
  if (index < 0 || index >= DataSetCount()) DatabaseErrorFmt(SListIndexError, {index}, Name());
  return clients_[static_cast<size_t>(index)];
}

void TCustomConnection::RegisterClient(TDataSet* client) {
  // A client is listed once however often it registers, so a single UnRegisterClient takes it out.
  if (client == nullptr || std::find(clients_.begin(), clients_.end(), client) != clients_.end()) return;
  clients_.push_back(client);
  FreeNotification(client);
}

void TCustomConnection::UnRegisterClient(TDataSet* client) {
  auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it == clients_.end()) return;
  clients_.erase(it);
  RemoveFreeNotification(client);
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  // The loading state must be over by now, or SetConnected would merely store the value again.
  if (streamedConnected_) SetConnected(true);
}

void TCustomConnection::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove)
    clients_.erase(std::remove(clients_.begin(), clients_.end(), component), clients_.end());
}

}  // namespace data
