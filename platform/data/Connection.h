// Connections: components that datasets reach their data through (a
// database, for example). A connection keeps the list of its client
// datasets and is opened and closed through Connected.
#pragma once

#include <functional>
#include <vector>

#include "platform/data/DataSet.h"

namespace data {

class TCustomConnection : public TComponent {
  QLN_DATA_CLASS()
 public:
  explicit TCustomConnection(TComponent* owner);
  ~TCustomConnection() override;

  bool Connected() const { return GetConnected(); }
  // Connecting runs BeforeConnect, DoConnect, AfterConnect; disconnecting
  // BeforeDisconnect, DoDisconnect, AfterDisconnect. A failing DoConnect
  // leaves the connection closed and skips AfterConnect. While the
  // component is being loaded the value is only kept, and Loaded applies
  // it.
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // The client datasets, in the order they registered; a destroyed client
  // leaves the list.
  TDataSet* DataSets(int index) const;
  int DataSetCount() const { return static_cast<int>(clients_.size()); }
  void RegisterClient(TDataSet* client);
  void UnRegisterClient(TDataSet* client);

  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

  std::function<void(TCustomConnection&)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  // The work of connecting and disconnecting, without the events.
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() const { return connected_; }

 private:
  std::vector<TDataSet*> clients_;
  bool connected_ = false;
  bool streamedConnected_ = false;
};

}  // namespace data
